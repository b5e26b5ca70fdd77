/*
 * Implements an S3 REST client: the bucket, object, tagging, retention, legal-hold and multipart
 * methods each build a Client::Request, send it through Execute and decode the answer's XML or
 * headers. Execute chooses virtual-host or path addressing and signs every attempt with SigV4 when
 * the credentials ask for it. It retries server errors with doubling backoff as long as the body
 * can be replayed. ExecuteBuffered reads the whole answer into memory for the XML parsers;
 * GetObject instead keeps the streamed body and wraps it in a ClientObject. ListObjects returns a
 * PagedObjectStream that calls ListObjectsV2 or ListObjectVersions one page at a time.
 */
#include "platform/s3/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <pugixml.hpp>
#include <sstream>

#include "platform/md5.hpp"
#include "platform/quote.hpp"
#include "platform/s3/sigv4.hpp"

namespace velkor::platform::s3 {

namespace {

// 5 << 30 = 5368709120 bytes (5 GiB), the upper bound for a PutObject body and for each uploaded
// part.
constexpr int64_t kMaxSinglePut = int64_t{5} << 30;
// Namespace attribute put on the root of every XML document this client sends.
constexpr std::string_view kXmlns = "http://s3.amazonaws.com/doc/2006-03-01/";

// An empty clock falls back to wall time; signing reads the time through this, so a supplied clock
// makes signatures repeatable.
Instant NowOf(const Clock& c) { return c ? c() : Instant::Now(); }

// Reads hex digits two at a time into raw bytes, e.g. "0aff" gives the bytes 0x0a and 0xff; used
// to turn a hex MD5 digest into the 16 bytes that Content-MD5 base64-encodes.
std::string HexToRaw(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Decides whether a bucket can be the first label of the host name: 3 to 63 characters, only
// lowercase letters, digits, '-' and '.', and no '-' at either end. With secure set, "my.bucket"
// gives false, so it falls back to path style.
bool DnsCompatible(std::string_view bucket, bool secure) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (unsigned char c : bucket) {
    if (!(std::islower(c) || std::isdigit(c) || c == '-' || c == '.')) return false;
  }
  // A dotted name breaks the wildcard TLS certificate.
  if (secure && bucket.find('.') != std::string_view::npos) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

// Drops the port, e.g. "host:9000" gives "host" and "[::1]:9000" gives "[::1]"; bracketed IPv6
// hosts are cut at ']' so their inner colons are not taken for the port.
std::string HostOnly(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    return std::string(authority.substr(0, authority.find(']') + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// Accepts only plain decimal digits, with no sign or spaces. A further digit is refused once v
// exceeds (INT64_MAX - 9) / 10, so v * 10 + 9 can never overflow.
Result<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return Fail(Error::New("empty number"));
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) {
      return Fail(Error::New(fmt::format("bad number {}", Quote(s))));
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

// An empty or malformed timestamp yields a default Instant rather than an error, so one bad field
// does not fail a whole listing or stat.
Instant ParseIsoTime(std::string_view s) {
  auto t = ParseRFC3339(s);
  return t ? *t : Instant();
}

// Builds the tagging header value "k1=v1&k2=v2", URI-encoding both sides, in the map's iteration
// order.
std::string TagQuery(const StringMap& tags) {
  std::string out;
  for (const auto& [k, v] : tags) {
    if (!out.empty()) out.push_back('&');
    out += UriEncode(k, false) + "=" + UriEncode(v, false);
  }
  return out;
}

// A reader that remembers the error it last returned, so a failed upload
// can tell the body's fault from the network's.
class WatchedReader : public Reader {
 public:
  // Holds a reference only, so the wrapped reader must outlive this wrapper.
  explicit WatchedReader(Reader& r) : r_(r) {}
  IoResult Read(std::span<char> buf) override {
    IoResult res = r_.Read(buf);
    // EOF is the normal end of a body, so only other errors are kept; Execute compares the
    // transport's failure with last_err to decide whether retrying can help.
    if (res.err && !Is(res.err, ErrEOF())) last_err = res.err;
    return res;
  }
  Error last_err;

 private:
  Reader& r_;
};

// A missing or unparsable number or date leaves that field at its default. Any header named
// "x-amz-meta-" plus at least one more character, in any letter case, is stored under the rest of
// its name, e.g. "X-Amz-Meta-Color: red" gives user_metadata["Color"] = "red".
void FillFromHeaders(const Headers& h, ObjectInfo& info) {
  if (auto n = ParseInt(h.Get("Content-Length"))) info.size = *n;
  info.etag = h.Get("ETag");
  if (auto t = ParseHttpDate(h.Get("Last-Modified"))) info.last_modified = *t;
  info.content_type = h.Get("Content-Type");
  info.storage_class = h.Get("x-amz-storage-class");
  info.version_id = h.Get("x-amz-version-id");
  info.is_delete_marker = h.Get("x-amz-delete-marker") == "true";
  info.retention_mode = h.Get("x-amz-object-lock-mode");
  info.retain_until = ParseIsoTime(h.Get("x-amz-object-lock-retain-until-date"));
  info.legal_hold = h.Get("x-amz-object-lock-legal-hold");
  if (auto n = ParseInt(h.Get("x-amz-tagging-count"))) info.tag_count = static_cast<int>(*n);
  for (const auto& [k, v] : h.All()) {
    if (k.size() > 11 && EqualFold(std::string_view(k).substr(0, 11), "x-amz-meta-")) {
      info.user_metadata[k.substr(11)] = v;
    }
  }
}

// The document's root element, which must be `root` (or `alt`, the name some
// S3-compatible servers use instead).
Result<pugi::xml_node> ParseXml(pugi::xml_document& doc, const std::string& body, const char* root,
                                std::string_view what, const char* alt = nullptr) {
  // A body that does not parse and a body with the wrong root give two different errors; the
  // second quotes the root name after passing it through CleanServerText.
  if (!doc.load_buffer(body.data(), body.size())) {
    return Fail(Error::New(fmt::format("{}: unparsable XML answer", what)));
  }
  pugi::xml_node n = doc.child(root);
  if (!n && alt) n = doc.child(alt);
  if (!n) {
    return Fail(Error::New(fmt::format("{}: answer is not a {} document (root {})", what, root,
                                       CleanServerText(doc.document_element().name()))));
  }
  return n;
}

// url_encoded is true when the answer's EncodingType is "url"; the key is then decoded, e.g.
// "a%20b" becomes "a b". Missing Size keeps the default, and IsLatest is true only for the literal
// "true".
ObjectInfo ListedObject(const pugi::xml_node& n, bool url_encoded) {
  ObjectInfo o;
  o.key = n.child_value("Key");
  if (url_encoded) o.key = UrlDecode(o.key);
  if (auto s = ParseInt(n.child_value("Size"))) o.size = *s;
  o.etag = n.child_value("ETag");
  o.last_modified = ParseIsoTime(n.child_value("LastModified"));
  o.storage_class = n.child_value("StorageClass");
  o.version_id = n.child_value("VersionId");
  o.is_latest = std::string_view(n.child_value("IsLatest")) == "true";
  return o;
}

}  // namespace

// Three shapes are accepted: (0, negative) is a suffix, e.g. (0, -100) becomes "bytes=-100" in
// GetObject; (start > 0, 0) reads to the end and is stored as (start, -1), e.g. (10, 0) becomes
// "bytes=10-"; and 0 <= start <= end is inclusive, so (0, 0) asks for the first byte only.
// Anything else, such as (5, 3) or a negative start, returns an error and leaves range as it was.
Error GetObjectOptions::SetRange(int64_t start, int64_t end) {
  if (start == 0 && end < 0) {
    range = std::make_pair(start, end);
  } else if (start > 0 && end == 0) {
    range = std::make_pair(start, int64_t{-1});
  } else if (start >= 0 && start <= end) {
    range = std::make_pair(start, end);
  } else {
    return Error::New(fmt::format("Invalid range specified: start={} end={}", start, end));
  }
  return Error();
}

// Hands out the stored items in order, one per call, and returns false for every call after the
// last one.
bool VectorObjectStream::Next(ObjectInfo& out) {
  if (pos_ >= items_.size()) return false;
  out = items_[pos_++];
  return true;
}

// Form-style decoding: '+' becomes a space and "%xx" becomes one byte; a '%' without two hex
// digits after it is copied as is, so "a%2Fb+c%zz" decodes to "a/b c%zz".
std::string UrlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Tries the RFC 1123, RFC 850 and asctime date forms in turn. The whole string must match one of
// them, and timegm reads the parsed fields as UTC.
Result<Instant> ParseHttpDate(std::string_view text) {
  std::string s(text);
  if (s.empty()) return Fail(Error::New("no date"));
  static const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                 "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kForms) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), f, &tm);
    if (end && *end == '\0') return Instant::FromUnix(timegm(&tm));
  }
  return Fail(Error::New(fmt::format("unparsable HTTP date {}", Quote(text))));
}

// Limits: at most 10 tags, keys of 1 to 128 characters and values of 0 to 256. chars counts bytes
// that are not UTF-8 continuation bytes, i.e. code points, so the two-byte "é" counts once. An
// ASCII byte must be alphanumeric or one of " +-=._:/@"; every byte of 0x80 and above passes.
Error ValidateTags(const StringMap& tags) {
  if (tags.size() > 10) return Error::New("object tags: at most 10 tags are allowed");
  auto chars = [](std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  auto allowed = [](std::string_view s) {
    for (unsigned char c : s) {
      if (c >= 0x80 || std::isalnum(c)) continue;
      if (std::string_view(" +-=._:/@").find(static_cast<char>(c)) == std::string_view::npos) {
        return false;
      }
    }
    return true;
  };
  for (const auto& [k, v] : tags) {
    if (k.empty() || chars(k) > 128 || !allowed(k)) {
      return Error::New(fmt::format("object tags: invalid tag key {}", Quote(k)));
    }
    if (chars(v) > 256 || !allowed(v)) {
      return Error::New(fmt::format("object tags: invalid value for tag {}", Quote(k)));
    }
  }
  return Error();
}

// One logical S3 call. Execute takes it by reference and reuses it on every attempt, adding Host
// and a new signature each time; an in-memory payload goes in body, a streamed one in stream with
// content_length.
struct Client::Request {
  explicit Request(std::string m, std::string b = "", std::string k = "", QueryParams q = {})
      : method(std::move(m)), bucket(std::move(b)), key(std::move(k)), query(std::move(q)) {}
  std::string method = "GET";
  std::string bucket;
  std::string key;
  QueryParams query;
  Headers headers;
  std::string body;
  // Not owned. When set, the payload is signed as unsigned and is retried only if the reader is
  // also a Seeker.
  Reader* stream = nullptr;
  int64_t content_length = 0;
  // In-memory bodies: also send Content-MD5.
  bool content_md5 = false;
};

// Fills every option left empty: region us-east-1, a curl transport, anonymous credentials, a real
// sleeper, and at least one attempt.
Client::Client(std::string endpoint, ClientOptions opts)
    : endpoint_(std::move(endpoint)), opts_(std::move(opts)) {
  region_ = opts_.region.empty() ? "us-east-1" : opts_.region;
  if (!opts_.transport) opts_.transport = NewCurlTransport(TransportOptions{});
  if (!opts_.creds) opts_.creds = std::make_shared<Credentials>(NewAnonymousProvider());
  if (!opts_.sleeper) opts_.sleeper = RealSleeper();
  if (opts_.max_attempts < 1) opts_.max_attempts = 1;
}

Result<std::shared_ptr<Client>> Client::New(std::string endpoint, ClientOptions options) {
  if (endpoint.empty())
    return Fail(Error::New("Endpoint: does not follow ip address or domain name standards."));
  if (endpoint.find("://") != std::string::npos ||
      endpoint.find_first_of("/?#@ ") != std::string::npos) {
    return Fail(Error::New(
        fmt::format("Endpoint url cannot have fully qualified paths: {}", Quote(endpoint))));
  }
  return std::shared_ptr<Client>(new Client(std::move(endpoint), std::move(options)));
}

// Sends r and returns the streamed 2xx response or the last error. Transport failures and 500,
// 502, 503, 504, RequestTimeout or SlowDown answers are retried up to max_attempts times, but only
// while the body can be replayed and the context is live.
Result<HttpResponse> Client::Execute(const Context& ctx, Request& r) {
  std::string scheme = opts_.secure ? "https" : "http";
  bool dns = false;
  if (!r.bucket.empty()) {
    switch (opts_.bucket_lookup) {
      case BucketLookup::kDns:
        dns = true;
        break;
      case BucketLookup::kPath:
        dns = false;
        break;
      // Auto uses virtual-host style only on amazonaws.com hosts, e.g. endpoint
      // "s3.amazonaws.com:443" with bucket "logs" gives host "logs.s3.amazonaws.com:443".
      case BucketLookup::kAuto:
        dns = HostOnly(endpoint_).ends_with(".amazonaws.com") &&
              DnsCompatible(r.bucket, opts_.secure);
        break;
    }
  }
  // Path style, e.g. bucket "b" and key "k", gives path "/b/k" and bucket alone gives "/b";
  // virtual-host style puts the bucket in the host and leaves "/k".
  std::string host = dns ? r.bucket + "." + endpoint_ : endpoint_;
  std::string path = "/";
  if (!r.bucket.empty() && !dns) path += UriEncode(r.bucket, false) + (r.key.empty() ? "" : "/");
  path += UriEncode(r.key, true);
  std::string query;
  for (const auto& [k, v] : r.query) {
    query += query.empty() ? "?" : "&";
    query += UriEncode(k, false);
    // A parameter with an empty value is sent as a bare name, e.g. "?versioning".
    if (!v.empty()) query += "=" + UriEncode(v, false);
  }

  // Retries seek back to the position the body started at, which need not be 0. A Seeker whose
  // Seek fails here is treated as not rewindable.
  Seeker* seeker = r.stream ? dynamic_cast<Seeker*>(r.stream) : nullptr;
  int64_t start_pos = 0;
  if (seeker) {
    auto pos = seeker->Seek(0, Whence::kCurrent);
    if (pos) {
      start_pos = *pos;
    } else {
      seeker = nullptr;
    }
  }
  bool rewindable = r.stream == nullptr || seeker != nullptr;
  // A stream cannot be hashed without consuming it, so it is signed as an unsigned payload; an
  // in-memory body is signed with its SHA-256.
  std::string payload_hash = r.stream ? std::string(kUnsignedPayload) : Sha256Hex(r.body);
  if (r.content_md5 && !r.stream) r.headers.Set("Content-MD5", Base64(HexToRaw(Md5Hex(r.body))));

  Error last;
  for (int attempt = 0; attempt < opts_.max_attempts; ++attempt) {
    // Reaching a retry with a stream means seeker is non-null, because a non-rewindable body
    // returns before looping again.
    if (attempt > 0) {
      if (r.stream) {
        if (auto p = seeker->Seek(start_pos, Whence::kStart); !p) return Fail(last);
      }
      // Backoff doubles from 200 ms: attempts 1, 2 and 3 wait 200, 400 and 800 ms. A sleeper
      // error, such as a cancelled context, ends the call.
      Duration backoff = std::chrono::milliseconds(200) * (1 << (attempt - 1));
      if (Error e = opts_.sleeper(ctx, backoff)) return Fail(e);
    }
    // Credentials are fetched and the request signed again on every attempt, so refreshed keys and
    // a current signing time are used.
    auto creds = opts_.creds->Get(ctx);
    if (!creds) return Fail(creds.error());
    HttpRequest req;
    req.method = r.method;
    req.url = scheme + "://" + host + path + query;
    req.headers = r.headers;
    req.headers.Set("Host", host);
    if (creds->signer_type == SignatureType::kV4) {
      SignV4(SignRequest{r.method, host, path, r.query}, req.headers,
             {creds->access_key_id, creds->secret_access_key, creds->session_token}, region_, "s3",
             NowOf(opts_.clock), payload_hash);
    }
    req.body = r.body;
    // A fresh wrapper per attempt, so last_err reflects only this attempt's reads.
    std::unique_ptr<WatchedReader> body_reader;
    if (r.stream) {
      body_reader = std::make_unique<WatchedReader>(*r.stream);
      req.stream = body_reader.get();
      req.content_length = r.content_length;
    }
    auto resp = opts_.transport->RoundTrip(ctx, req);
    if (!resp) {
      last = resp.error();
      // The transport failed with the body reader's own error, so replaying the same body would
      // fail again; it is returned without retrying.
      if (body_reader && body_reader->last_err && resp.error() == body_reader->last_err) {
        return Fail(resp.error());
      }
      if (ctx.Done()) return Fail(ctx.Err());
      if (!rewindable) return Fail(last);
      continue;
    }
    // Success hands back the open body; the caller must read and close it.
    if (resp->status >= 200 && resp->status < 300) return resp;
    // An error answer: read its (small) document.
    std::string body;
    // The error document is read until the body ends, but only about the first 1 MiB is kept for
    // parsing.
    char buf[16 * 1024];
    for (;;) {
      IoResult rr = resp->body->Read(buf);
      if (body.size() < (1 << 20)) body.append(buf, rr.n);
      if (rr.err) break;
    }
    (void)resp->body->Close();
    last = ParseErrorResponse(resp->status, resp->headers, body, r.bucket, r.key);
    std::string code = ErrorCode(last);
    // Only these server errors and throttling codes are retried; other 4xx and 3xx answers are
    // returned at once.
    bool retry = resp->status == 500 || resp->status == 502 || resp->status == 503 ||
                 resp->status == 504 || code == "RequestTimeout" || code == "SlowDown";
    if (!retry || !rewindable) return Fail(last);
  }
  // Every attempt failed; last holds the final attempt's error.
  return Fail(last);
}

// Reads the whole response into memory and fails once it passes 64 MiB. A read error other than
// EOF fails the call.
Result<BufferedResponse> Client::ExecuteBuffered(const Context& ctx, Request& r) {
  auto resp = Execute(ctx, r);
  if (!resp) return Fail(resp.error());
  BufferedResponse out{resp->status, resp->headers, {}};
  char buf[64 * 1024];
  for (;;) {
    IoResult rr = resp->body->Read(buf);
    out.body.append(buf, rr.n);
    if (out.body.size() > (size_t{64} << 20)) {
      return Fail(Error::New("S3 answer larger than 64 MiB"));
    }
    if (rr.err) {
      if (!Is(rr.err, ErrEOF())) return Fail(rr.err);
      break;
    }
  }
  return out;
}

namespace {

// A version id of "null" names the current object, so it is sent as no versionId at all.
std::string VersionOrEmpty(const std::string& v) { return v == "null" ? "" : v; }

// Serialises without indentation or XML declaration, giving the exact bytes that are hashed and
// MD5-summed.
std::string XmlDoc(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

// Content-Type defaults to application/octet-stream and empty metadata keys are skipped. The
// retain-until date is sent only together with a retention mode.
void AddPutHeaders(const PutObjectOptions& o, Headers& h) {
  h.Set("Content-Type", o.content_type.empty() ? "application/octet-stream" : o.content_type);
  for (const auto& [k, v] : o.user_metadata) {
    if (!k.empty()) h.Set("x-amz-meta-" + k, v);
  }
  if (!o.user_tags.empty()) h.Set("X-Amz-Tagging", TagQuery(o.user_tags));
  if (!o.storage_class.empty()) h.Set("x-amz-storage-class", o.storage_class);
  if (!o.if_none_match.empty()) h.Set("If-None-Match", o.if_none_match);
  if (!o.retention_mode.empty()) {
    h.Set("x-amz-object-lock-mode", o.retention_mode);
    h.Set("x-amz-object-lock-retain-until-date", o.retain_until.RFC3339());
  }
  if (!o.legal_hold.empty()) h.Set("x-amz-object-lock-legal-hold", o.legal_hold);
}

// Object returned by GetObject: reads stream straight from the response body, while Stat answers
// from the ObjectInfo parsed when the object was opened.
class ClientObject : public Object {
 public:
  ClientObject(std::unique_ptr<ReadCloser> body, ObjectInfo info)
      : body_(std::move(body)), info_(std::move(info)) {}
  IoResult Read(std::span<char> buf) override { return body_->Read(buf); }
  Error Close() override { return body_->Close(); }
  const ObjectInfo& Stat() const override { return info_; }

 private:
  std::unique_ptr<ReadCloser> body_;
  ObjectInfo info_;
};

// A common prefix is listed as an entry whose only set field is its key.
ObjectInfo PrefixEntry(std::string prefix) {
  ObjectInfo o;
  o.key = std::move(prefix);
  return o;
}

// Lazily paged listing. Each Fetch replaces page_ with the next server page plus its common
// prefixes, and Next hands out entries until the server reports no truncation. A request failure
// or a page that does not move the markers becomes one entry carrying err, after which the stream
// ends. It keeps a reference to the Client, which must outlive it.
class PagedObjectStream : public ObjectStream {
 public:
  PagedObjectStream(Client& c, Context ctx, std::string bucket, ListObjectsOptions o)
      : c_(c), ctx_(std::move(ctx)), bucket_(std::move(bucket)), o_(std::move(o)) {
    // Version listings have no start-after parameter, so start_after becomes the first key marker.
    if (o_.with_versions) key_marker_ = o_.start_after;
  }

  bool Next(ObjectInfo& out) override {
    // Loops because a truncated page may hold no entries, in which case the next page is fetched
    // at once.
    while (pos_ >= page_.size()) {
      if (done_) return false;
      Fetch();
    }
    out = std::move(page_[pos_++]);
    // An error entry is delivered once; afterwards the stream is finished and Next returns false.
    if (out.err) {
      done_ = true;
      page_.clear();
      pos_ = 0;
    }
    return true;
  }

 private:
  // Queues the error as the final entry and stops further fetches.
  void Fail(Error err) {
    ObjectInfo e;
    e.err = std::move(err);
    page_.push_back(std::move(e));
    done_ = true;
  }

  void Fetch() {
    page_.clear();
    pos_ = 0;
    // A non-recursive listing sends "/" so the server groups deeper keys into common prefixes.
    std::string delimiter = o_.recursive ? "" : "/";
    if (o_.with_versions) {
      auto r = c_.ListObjectVersions(
          ctx_, bucket_, {o_.prefix, delimiter, key_marker_, version_marker_, o_.max_keys});
      if (!r) return Fail(r.error());
      page_ = std::move(r->entries);
      for (auto& p : r->common_prefixes) page_.push_back(PrefixEntry(p));
      if (!r->is_truncated) {
        done_ = true;
      } else if (r->next_key_marker == key_marker_ &&
                 r->next_version_id_marker == version_marker_) {
        return Fail(Error::New("list object versions: the listing did not advance"));
      }
      key_marker_ = r->next_key_marker;
      version_marker_ = r->next_version_id_marker;
    } else {
      auto r = c_.ListObjectsV2(
          ctx_, bucket_,
          {o_.prefix, delimiter, token_.empty() ? o_.start_after : "", token_, o_.max_keys});
      if (!r) return Fail(r.error());
      page_ = std::move(r->contents);
      for (auto& p : r->common_prefixes) page_.push_back(PrefixEntry(p));
      if (!r->is_truncated) {
        done_ = true;
      } else if (r->next_continuation_token.empty() || r->next_continuation_token == token_) {
        return Fail(Error::New("list objects: the listing did not advance"));
      }
      token_ = r->next_continuation_token;
    }
  }

  Client& c_;
  Context ctx_;
  std::string bucket_;
  ListObjectsOptions o_;
  std::vector<ObjectInfo> page_;
  size_t pos_ = 0;
  bool done_ = false;
  std::string token_;
  std::string key_marker_;
  std::string version_marker_;
};

}  // namespace

// HEAD on the bucket: any success means it exists, the code NoSuchBucket means it does not, and
// every other error is passed on.
Result<bool> Client::BucketExists(const Context& ctx, const std::string& bucket) {
  Request r("HEAD", bucket);
  auto resp = ExecuteBuffered(ctx, r);
  if (resp) return true;
  if (ErrorCode(resp.error()) == "NoSuchBucket") return false;
  return Fail(resp.error());
}

Error Client::MakeBucket(const Context& ctx, const std::string& bucket, bool object_lock) {
  Request r("PUT", bucket);
  // Only regions other than us-east-1 need a LocationConstraint body.
  if (region_ != "us-east-1") {
    r.body = fmt::format(
        "<CreateBucketConfiguration xmlns=\"{}\"><LocationConstraint>{}</LocationConstraint>"
        "</CreateBucketConfiguration>",
        kXmlns, region_);
  }
  // Object lock can only be requested at creation, through this header.
  if (object_lock) r.headers.Set("x-amz-bucket-object-lock-enabled", "true");
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<std::string> Client::GetBucketVersioning(const Context& ctx, const std::string& bucket) {
  // A bucket that never had versioning configured has no Status element, so the result is an empty
  // string.
  Request r("GET", bucket, "", QueryParams{{"versioning", ""}});
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "VersioningConfiguration", "get bucket versioning",
                       "GetBucketVersioningResponse");
  if (!root) return Fail(root.error());
  return std::string(root->child_value("Status"));
}

Error Client::SetBucketVersioning(const Context& ctx, const std::string& bucket,
                                  const std::string& status) {
  Request r("PUT", bucket, "", QueryParams{{"versioning", ""}});
  pugi::xml_document doc;
  auto root = doc.append_child("VersioningConfiguration");
  root.append_attribute("xmlns") = std::string(kXmlns).c_str();
  root.append_child("Status").text() = status.c_str();
  r.body = XmlDoc(doc);
  r.content_md5 = true;
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<ObjectLockConfig> Client::GetObjectLockConfig(const Context& ctx,
                                                     const std::string& bucket) {
  Request r("GET", bucket, "", QueryParams{{"object-lock", ""}});
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "ObjectLockConfiguration", "get object lock configuration");
  if (!root) return Fail(root.error());
  ObjectLockConfig c;
  c.object_lock_enabled = root->child_value("ObjectLockEnabled");
  pugi::xml_node d = root->child("Rule").child("DefaultRetention");
  c.mode = d.child_value("Mode");
  // Days takes precedence over Years; with neither present, validity and unit keep their defaults.
  if (d.child("Days")) {
    c.validity = d.child("Days").text().as_int();
    c.unit = "DAYS";
  } else if (d.child("Years")) {
    c.validity = d.child("Years").text().as_int();
    c.unit = "YEARS";
  }
  return c;
}

Result<ListObjectsV2Result> Client::ListObjectsV2(const Context& ctx, const std::string& bucket,
                                                  const ListObjectsV2Params& p) {
  // Asks for url-encoded names; the answer's EncodingType then decides whether keys and prefixes
  // are decoded. prefix is always sent, even when empty.
  Request r("GET", bucket, "", QueryParams{{"list-type", "2"}, {"encoding-type", "url"}});
  r.query.emplace_back("prefix", p.prefix);
  if (!p.delimiter.empty()) r.query.emplace_back("delimiter", p.delimiter);
  if (!p.start_after.empty()) r.query.emplace_back("start-after", p.start_after);
  if (!p.continuation_token.empty())
    r.query.emplace_back("continuation-token", p.continuation_token);
  // Zero or negative max_keys leaves the page size to the server.
  if (p.max_keys > 0) r.query.emplace_back("max-keys", std::to_string(p.max_keys));
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "ListBucketResult", "list objects");
  if (!root) return Fail(root.error());
  bool url = std::string_view(root->child_value("EncodingType")) == "url";
  ListObjectsV2Result out;
  out.is_truncated = std::string_view(root->child_value("IsTruncated")) == "true";
  out.next_continuation_token = root->child_value("NextContinuationToken");
  for (pugi::xml_node n : root->children("Contents")) out.contents.push_back(ListedObject(n, url));
  for (pugi::xml_node n : root->children("CommonPrefixes")) {
    std::string pre = n.child_value("Prefix");
    out.common_prefixes.push_back(url ? UrlDecode(pre) : pre);
  }
  return out;
}

Result<ListVersionsResult> Client::ListObjectVersions(const Context& ctx, const std::string& bucket,
                                                      const ListVersionsParams& p) {
  Request r("GET", bucket, "", QueryParams{{"versions", ""}, {"encoding-type", "url"}});
  r.query.emplace_back("prefix", p.prefix);
  if (!p.delimiter.empty()) r.query.emplace_back("delimiter", p.delimiter);
  if (!p.key_marker.empty()) r.query.emplace_back("key-marker", p.key_marker);
  if (!p.version_id_marker.empty()) r.query.emplace_back("version-id-marker", p.version_id_marker);
  if (p.max_keys > 0) r.query.emplace_back("max-keys", std::to_string(p.max_keys));
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "ListVersionsResult", "list object versions");
  if (!root) return Fail(root.error());
  bool url = std::string_view(root->child_value("EncodingType")) == "url";
  ListVersionsResult out;
  out.is_truncated = std::string_view(root->child_value("IsTruncated")) == "true";
  out.next_key_marker = root->child_value("NextKeyMarker");
  if (url) out.next_key_marker = UrlDecode(out.next_key_marker);
  out.next_version_id_marker = root->child_value("NextVersionIdMarker");
  // Versions and delete markers stay in document order, so all versions of one key arrive
  // together.
  for (pugi::xml_node n : root->children()) {
    std::string_view name = n.name();
    if (name == "Version" || name == "DeleteMarker") {
      ObjectInfo o = ListedObject(n, url);
      o.is_delete_marker = name == "DeleteMarker";
      out.entries.push_back(std::move(o));
    } else if (name == "CommonPrefixes") {
      std::string pre = n.child_value("Prefix");
      out.common_prefixes.push_back(url ? UrlDecode(pre) : pre);
    }
  }
  return out;
}

std::unique_ptr<ObjectStream> Client::ListObjects(const Context& ctx, const std::string& bucket,
                                                  const ListObjectsOptions& opts) {
  return std::make_unique<PagedObjectStream>(*this, ctx, bucket, opts);
}

// Metadata only: everything but the key, which is taken from the argument, comes from the HEAD
// response headers.
Result<ObjectInfo> Client::StatObject(const Context& ctx, const std::string& bucket,
                                      const std::string& key, const GetObjectOptions& opts) {
  Request r("HEAD", bucket, key);
  if (!opts.version_id.empty()) r.query.emplace_back("versionId", opts.version_id);
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  ObjectInfo info;
  info.key = key;
  FillFromHeaders(resp->headers, info);
  return info;
}

Result<std::unique_ptr<Object>> Client::GetObject(const Context& ctx, const std::string& bucket,
                                                  const std::string& key,
                                                  const GetObjectOptions& opts) {
  Request r("GET", bucket, key);
  if (!opts.version_id.empty()) r.query.emplace_back("versionId", opts.version_id);
  if (opts.range) {
    auto [s, e] = *opts.range;
    // Examples: (0, -50) gives "bytes=-50" (last 50 bytes), (10, -1) gives "bytes=10-", and (10,
    // 19) gives "bytes=10-19".
    if (s == 0 && e < 0) {
      r.headers.Set("Range", fmt::format("bytes={}", e));
    } else if (e < 0) {
      r.headers.Set("Range", fmt::format("bytes={}-", s));
    } else {
      r.headers.Set("Range", fmt::format("bytes={}-{}", s, e));
    }
  }
  auto resp = Execute(ctx, r);
  if (!resp) return Fail(resp.error());
  ObjectInfo info;
  info.key = key;
  FillFromHeaders(resp->headers, info);
  if (resp->status == 206) {
    // The object's size, not the range's: "bytes s-e/total".
    std::string cr = resp->headers.Get("Content-Range");
    // Taking the part after the last '/': "bytes 0-99/1000" gives size 1000. A "*" total fails
    // ParseInt, so the Content-Length from FillFromHeaders stays.
    size_t slash = cr.rfind('/');
    if (slash != std::string::npos) {
      if (auto n = ParseInt(cr.substr(slash + 1))) info.size = *n;
    }
  }
  return std::unique_ptr<Object>(new ClientObject(std::move(resp->body), std::move(info)));
}

Result<UploadInfo> Client::PutObject(const Context& ctx, const std::string& bucket,
                                     const std::string& key, Reader& body, int64_t size,
                                     const PutObjectOptions& opts) {
  // A size of -1 (unknown) is refused, since a single PUT needs its exact Content-Length.
  if (size < 0) return Fail(Error::New("put object: the body's size must be known"));
  if (size > kMaxSinglePut) {
    return Fail(Error::New(
        fmt::format("put object: {} bytes exceed the 5 GiB limit of one request", size)));
  }
  if (Error e = ValidateTags(opts.user_tags)) return Fail(e);
  Request r("PUT", bucket, key);
  AddPutHeaders(opts, r.headers);
  if (!opts.content_md5_hex.empty()) {
    // The digest must be 32 hex digits; it goes out as the base64 of its 16 raw bytes.
    if (opts.content_md5_hex.size() != 32 || !IsHex(opts.content_md5_hex)) {
      return Fail(Error::New("put object: Content-MD5 must be 32 hex digits"));
    }
    r.headers.Set("Content-MD5", Base64(HexToRaw(opts.content_md5_hex)));
  }
  r.stream = &body;
  r.content_length = size;
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  // The ETag and version id come from the response headers; size is the caller's size argument.
  UploadInfo u{bucket, key, resp->headers.Get("ETag"),
               size,   {},  resp->headers.Get("x-amz-version-id")};
  if (auto t = ParseHttpDate(resp->headers.Get("Last-Modified"))) u.last_modified = *t;
  return u;
}

Error Client::RemoveObject(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id) {
  Request r("DELETE", bucket, key);
  if (!version_id.empty()) r.query.emplace_back("versionId", version_id);
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<StringMap> Client::GetObjectTagging(const Context& ctx, const std::string& bucket,
                                           const std::string& key, const std::string& version_id) {
  Request r("GET", bucket, key, QueryParams{{"tagging", ""}});
  // Example: version_id "null" or "" sends only "?tagging", addressing the current version.
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "Tagging", "get object tagging");
  if (!root) return Fail(root.error());
  StringMap tags;
  for (pugi::xml_node t : root->child("TagSet").children("Tag")) {
    // A key repeated in the answer keeps its last value.
    tags[t.child_value("Key")] = t.child_value("Value");
  }
  return tags;
}

Error Client::PutObjectTagging(const Context& ctx, const std::string& bucket,
                               const std::string& key, const std::string& version_id,
                               const StringMap& tags) {
  // Checked before any request, so an invalid tag set never reaches the server.
  if (Error e = ValidateTags(tags)) return e;
  Request r("PUT", bucket, key, QueryParams{{"tagging", ""}});
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  pugi::xml_document doc;
  auto root = doc.append_child("Tagging");
  root.append_attribute("xmlns") = std::string(kXmlns).c_str();
  auto set = root.append_child("TagSet");
  for (const auto& [k, v] : tags) {
    auto t = set.append_child("Tag");
    t.append_child("Key").text() = k.c_str();
    t.append_child("Value").text() = v.c_str();
  }
  r.body = XmlDoc(doc);
  r.content_md5 = true;
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<Retention> Client::GetObjectRetention(const Context& ctx, const std::string& bucket,
                                             const std::string& key,
                                             const std::string& version_id) {
  Request r("GET", bucket, key, QueryParams{{"retention", ""}});
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  // A server that ignores "?retention" answers with the object itself.
  auto root = ParseXml(doc, resp->body, "Retention", "get object retention");
  if (!root) return Fail(root.error());
  Retention out;
  out.mode = root->child_value("Mode");
  std::string until = root->child_value("RetainUntilDate");
  // No RetainUntilDate keeps the default; a malformed one fails the call, unlike the lenient
  // ParseIsoTime used for listings.
  if (!until.empty()) {
    auto t = ParseRFC3339(until);
    if (!t) return Fail(Error::New(fmt::format("get object retention: bad date {}", Quote(until))));
    out.retain_until = *t;
  }
  return out;
}

Error Client::PutObjectRetention(const Context& ctx, const std::string& bucket,
                                 const std::string& key, const std::string& version_id,
                                 const std::string& mode, Instant retain_until,
                                 bool governance_bypass) {
  Request r("PUT", bucket, key, QueryParams{{"retention", ""}});
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  // Lets a GOVERNANCE-mode retention be shortened or removed by a caller allowed to bypass it.
  if (governance_bypass) r.headers.Set("x-amz-bypass-governance-retention", "true");
  pugi::xml_document doc;
  auto root = doc.append_child("Retention");
  root.append_attribute("xmlns") = std::string(kXmlns).c_str();
  root.append_child("Mode").text() = mode.c_str();
  root.append_child("RetainUntilDate").text() = retain_until.RFC3339().c_str();
  r.body = XmlDoc(doc);
  r.content_md5 = true;
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<std::string> Client::GetObjectLegalHold(const Context& ctx, const std::string& bucket,
                                               const std::string& key,
                                               const std::string& version_id) {
  Request r("GET", bucket, key, QueryParams{{"legal-hold", ""}});
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "LegalHold", "get object legal hold");
  if (!root) return Fail(root.error());
  return std::string(root->child_value("Status"));
}

Error Client::PutObjectLegalHold(const Context& ctx, const std::string& bucket,
                                 const std::string& key, const std::string& version_id,
                                 const std::string& status) {
  Request r("PUT", bucket, key, QueryParams{{"legal-hold", ""}});
  if (!VersionOrEmpty(version_id).empty()) r.query.emplace_back("versionId", version_id);
  pugi::xml_document doc;
  auto root = doc.append_child("LegalHold");
  root.append_attribute("xmlns") = std::string(kXmlns).c_str();
  root.append_child("Status").text() = status.c_str();
  r.body = XmlDoc(doc);
  r.content_md5 = true;
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

Result<std::string> Client::NewMultipartUpload(const Context& ctx, const std::string& bucket,
                                               const std::string& key,
                                               const PutObjectOptions& opts) {
  if (Error e = ValidateTags(opts.user_tags)) return Fail(e);
  // Carries the same headers as PutObject, so metadata, tags, storage class and lock settings are
  // fixed when the upload starts.
  Request r("POST", bucket, key, QueryParams{{"uploads", ""}});
  AddPutHeaders(opts, r.headers);
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "InitiateMultipartUploadResult", "new multipart upload");
  if (!root) return Fail(root.error());
  std::string id = root->child_value("UploadId");
  // Every later part, list, complete or abort call needs this id, so an answer without one fails
  // here.
  if (id.empty()) return Fail(Error::New("new multipart upload: answer has no upload id"));
  return id;
}

Result<ObjectPart> Client::PutObjectPart(const Context& ctx, const std::string& bucket,
                                         const std::string& key, const std::string& upload_id,
                                         int part_number, Reader& body, int64_t size,
                                         const std::string& content_md5_hex) {
  // Part numbers run from 1 to 10000 and each part may be up to 5 GiB; a 0-byte part passes this
  // check.
  if (part_number < 1 || part_number > 10000) {
    return Fail(
        Error::New(fmt::format("upload part: part number {} out of 1..10000", part_number)));
  }
  if (size < 0 || size > kMaxSinglePut) {
    return Fail(Error::New(fmt::format("upload part: invalid part size {}", size)));
  }
  Request r("PUT", bucket, key,
            QueryParams{{"partNumber", std::to_string(part_number)}, {"uploadId", upload_id}});
  // The hex digest is turned into raw bytes and base64-encoded for the header.
  if (!content_md5_hex.empty()) r.headers.Set("Content-MD5", Base64(HexToRaw(content_md5_hex)));
  r.stream = &body;
  r.content_length = size;
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  // The returned ETag is what CompleteMultipartUpload later needs for this part number.
  return ObjectPart{part_number, resp->headers.Get("ETag"), size, {}};
}

Result<ListObjectPartsResult> Client::ListObjectParts(const Context& ctx, const std::string& bucket,
                                                      const std::string& key,
                                                      const std::string& upload_id, int marker,
                                                      int max_parts) {
  Request r("GET", bucket, key, QueryParams{{"uploadId", upload_id}});
  // marker 0 starts at the first part; otherwise the listing resumes after part number marker.
  if (marker > 0) r.query.emplace_back("part-number-marker", std::to_string(marker));
  if (max_parts > 0) r.query.emplace_back("max-parts", std::to_string(max_parts));
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  pugi::xml_document doc;
  auto root = ParseXml(doc, resp->body, "ListPartsResult", "list parts", "ListPartsResponse");
  if (!root) return Fail(root.error());
  ListObjectPartsResult out;
  out.is_truncated = std::string_view(root->child_value("IsTruncated")) == "true";
  // pugixml's as_int gives 0 when the element is missing.
  out.next_part_number_marker = root->child("NextPartNumberMarker").text().as_int();
  for (pugi::xml_node p : root->children("Part")) {
    ObjectPart part;
    part.part_number = p.child("PartNumber").text().as_int();
    part.etag = p.child_value("ETag");
    if (auto n = ParseInt(p.child_value("Size"))) part.size = *n;
    part.last_modified = ParseIsoTime(p.child_value("LastModified"));
    out.parts.push_back(std::move(part));
  }
  return out;
}

Result<UploadInfo> Client::CompleteMultipartUpload(const Context& ctx, const std::string& bucket,
                                                   const std::string& key,
                                                   const std::string& upload_id,
                                                   const std::vector<CompletePart>& parts,
                                                   const PutObjectOptions& opts) {
  Request r("POST", bucket, key, QueryParams{{"uploadId", upload_id}});
  // If-None-Match goes on the complete call, where the object actually comes into being.
  if (!opts.if_none_match.empty()) r.headers.Set("If-None-Match", opts.if_none_match);
  pugi::xml_document doc;
  auto root = doc.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = std::string(kXmlns).c_str();
  for (const auto& p : parts) {
    auto n = root.append_child("Part");
    // Parts are written in the order given by the caller.
    n.append_child("PartNumber").text() = p.part_number;
    n.append_child("ETag").text() = p.etag.c_str();
  }
  r.body = XmlDoc(doc);
  r.headers.Set("Content-Type", "application/xml");
  auto resp = ExecuteBuffered(ctx, r);
  if (!resp) return Fail(resp.error());
  // S3 may answer 200 and still fail: the error is then in the body.
  pugi::xml_document out_doc;
  // An answer whose root is Error is turned into the same error type as a non-2xx answer.
  if (out_doc.load_buffer(resp->body.data(), resp->body.size()) && out_doc.child("Error")) {
    return Fail(ParseErrorResponse(resp->status, resp->headers, resp->body, bucket, key));
  }
  auto res = ParseXml(out_doc, resp->body, "CompleteMultipartUploadResult",
                      "complete multipart upload", "CompleteMultipartUploadResponse");
  if (!res) return Fail(res.error());
  // The total size is not in the answer, so it is left 0; the ETag comes from the XML body.
  UploadInfo u{bucket, key, res->child_value("ETag"), 0, {}, resp->headers.Get("x-amz-version-id")};
  if (auto t = ParseHttpDate(resp->headers.Get("Last-Modified"))) u.last_modified = *t;
  return u;
}

Error Client::AbortMultipartUpload(const Context& ctx, const std::string& bucket,
                                   const std::string& key, const std::string& upload_id) {
  // DELETE with the upload id discards the upload and every part sent for it.
  Request r("DELETE", bucket, key, QueryParams{{"uploadId", upload_id}});
  auto resp = ExecuteBuffered(ctx, r);
  return resp ? Error() : resp.error();
}

}  // namespace velkor::platform::s3
