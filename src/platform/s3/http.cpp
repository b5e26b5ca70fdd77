/*
 * Implements the HTTP layer of the S3 client on libcurl: case-insensitive headers, URL splitting,
 * and a Transport that runs each request on a pooled curl easy handle driven through its own multi
 * handle. RoundTrip checks the headers, takes a slot for the URL's origin, sets it up, and drives
 * curl only until the final header block ends. The body then streams lazily through CurlBody,
 * which drives the same exchange further on each Read. Closing or destroying the body resets the
 * handle and returns it to the per-origin idle pool for reuse.
 */
#include "platform/s3/http.hpp"

#include "platform/quote.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace velkor::platform::s3 {

// ASCII case folding only. Bytes go through unsigned char because tolower on a negative char value
// is undefined. Strings of different length never match.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Keeps duplicates in insertion order; Get returns the first match, so a repeated name reads back
// its earliest value.
void Headers::Add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  // Removes every entry with this name, in any case, so after Set exactly one remains.
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(items_, [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string UrlOrigin(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, host_end == std::string_view::npos ? url.size() : host_end));
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return origin;
}

Result<UrlParts> SplitUrl(std::string_view url) {
  UrlParts u;
  size_t se = url.find("://");
  if (se == std::string_view::npos) return Fail(Error::New("URL has no scheme"));
  u.scheme = std::string(url.substr(0, se));
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (u.scheme != "http" && u.scheme != "https") {
    return Fail(Error::New(fmt::format("unsupported URL scheme {}", u.scheme)));
  }
  std::string_view rest = url.substr(se + 3);
  size_t pe = rest.find_first_of("/?#");
  u.authority = std::string(rest.substr(0, pe));
  // An '@' means userinfo in the authority, which is refused outright.
  if (u.authority.empty() || u.authority.find('@') != std::string::npos) {
    return Fail(Error::New("URL has no usable host"));
  }
  if (pe != std::string_view::npos && rest[pe] == '/') {
    std::string_view p = rest.substr(pe);
    u.path = std::string(p.substr(0, p.find_first_of("?#")));
  } else {
    u.path.assign(1, '/');
  }
  if (u.authority.front() == '[') {
    size_t close = u.authority.find(']');
    if (close == std::string::npos) return Fail(Error::New("URL has a bad IPv6 host"));
    u.host = u.authority.substr(1, close - 1);
  } else {
    u.host = u.authority.substr(0, u.authority.find(':'));
  }
  return u;
}

// The limit is checked after each append, so a body of exactly `limit` bytes succeeds and one byte
// more fails. Bytes that arrive together with EOF are kept. Every way out of the loop closes the
// body first.
Result<BufferedResponse> RoundTripBuffered(Transport& t, const Context& ctx, HttpRequest& req,
                                           size_t limit) {
  auto resp = t.RoundTrip(ctx, req);
  if (!resp) return Fail(resp.error());
  BufferedResponse out{resp->status, std::move(resp->headers), {}};
  char buf[64 * 1024];
  for (;;) {
    IoResult r = resp->body->Read(buf);
    out.body.append(buf, r.n);
    if (out.body.size() > limit) {
      (void)resp->body->Close();
      return Fail(Error::New(fmt::format("response body larger than {} bytes", limit)));
    }
    if (r.err) {
      (void)resp->body->Close();
      if (Is(r.err, ErrEOF())) return out;
      return Fail(r.err);
    }
  }
}

namespace {

// call_once runs curl's global setup once per process, however many transports are built and from
// whichever thread first builds one.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An unset variable and one set to the empty string both give "".
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// One curl easy handle inside its own multi handle. The multi handle owns the
// connection cache, so the slot's connections survive between requests.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // The pool key the slot was taken for; Give files it back under this origin.
  std::string origin;
  // Set by Give. Take discards a slot that has been idle for idle_timeout or longer.
  Instant idle_since;

  Slot() {
    easy = curl_easy_init();
    multi = curl_multi_init();
  }
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

class CurlTransport;

// The state of one exchange, shared by the curl callbacks and the body stream.
struct Exchange {
  // Null after Finish; CurlBody treats that as a closed body.
  std::unique_ptr<Slot> slot;
  curl_slist* header_list = nullptr;

  // Upload side.
  Reader* stream = nullptr;
  // Used only when stream is null. ReadCallback copies from it starting at offset sent.
  std::string_view mem_body;
  int64_t content_length = 0;
  // ReadCallback stops handing bytes to curl once sent reaches content_length, even if the stream
  // holds more.
  int64_t sent = 0;
  // A failure of the request body itself. TransferError reports it in place of curl's generic
  // abort text.
  Error body_err;

  // Response side.
  int status = 0;
  Headers headers;
  // Set only at the blank line that ends a final header block, with status 200 or more. RoundTrip
  // returns once it holds.
  bool headers_done = false;
  std::string buffer;
  // Read offset into buffer: bytes before it have gone to CurlBody, and Buffered() is what
  // remains.
  size_t buffer_pos = 0;
  // Default only: RoundTrip overwrites it with the transport option. Once this many unread bytes
  // are held, WriteCallback pauses the transfer.
  size_t max_buffered = 1 << 20;
  bool paused = false;

  // Transfer end.
  bool added = false;
  bool done = false;
  // Set by Drive from curl's completion message, and meaningful only once done is true.
  CURLcode result = CURLE_OK;
  // curl writes a readable failure text here. An empty first byte means it wrote none, and
  // TransferError falls back to the code's text.
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Exchange() {
    if (header_list) curl_slist_free_all(header_list);
  }
  size_t Buffered() const { return buffer.size() - buffer_pos; }
};

// Returning 0 tells curl the upload has ended, which happens once content_length bytes are sent.
// Mid-body, the stream loop therefore retries empty reads that have no error. An EOF that comes
// early aborts the transfer, with body_err naming the shortfall, e.g. "ended after 500 of 1000
// bytes".
size_t ReadCallback(char* dst, size_t size, size_t nitems, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  size_t want = size * nitems;
  int64_t left = ex->content_length - ex->sent;
  if (left <= 0) return 0;
  want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), left));
  if (!ex->stream) {
    size_t n = std::min(want, ex->mem_body.size() - static_cast<size_t>(ex->sent));
    std::memcpy(dst, ex->mem_body.data() + ex->sent, n);
    ex->sent += static_cast<int64_t>(n);
    return n;
  }
  for (;;) {
    IoResult r = ex->stream->Read(std::span<char>(dst, want));
    if (r.err && !Is(r.err, ErrEOF())) {
      // Bytes that came with a failed read are not sent.
      ex->body_err = r.err;
      return CURL_READFUNC_ABORT;
    }
    ex->sent += static_cast<int64_t>(r.n);
    if (r.n > 0) return r.n;
    if (r.err) {
      ex->body_err = Error::New(
          fmt::format("request body ended after {} of {} bytes", ex->sent, ex->content_length));
      return CURL_READFUNC_ABORT;
    }
  }
}

size_t WriteCallback(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  size_t n = size * nmemb;
  // Only unread bytes count here, so one accepted chunk can push the buffer past max_buffered.
  if (ex->Buffered() >= ex->max_buffered) {
    // curl keeps this chunk and hands it over again after unpausing.
    ex->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Once at least half the buffer has been read, the consumed prefix is erased before appending.
  // Example: with 1 MiB held and 600 KiB read, the 600 KiB go first, so a long download does not
  // grow the string without bound.
  if (ex->buffer_pos > 0 && ex->buffer_pos >= ex->buffer.size() / 2) {
    ex->buffer.erase(0, ex->buffer_pos);
    ex->buffer_pos = 0;
  }
  ex->buffer.append(data, n);
  return n;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// curl calls this once per header line, with the line ending included, which TrimView strips.
size_t HeaderCallback(char* data, size_t size, size_t nitems, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  size_t n = size * nitems;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx reply ends, or the real one starts.
    ex->headers = Headers();
    size_t sp = line.find(' ');
    // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives
    // 404. A line with no space gives 0.
    ex->status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  std::string_view t = TrimView(line);
  if (t.empty()) {
    // A 100 Continue block also ends with a blank line; counting it as the end would make
    // RoundTrip return the interim status.
    if (ex->status >= 200) ex->headers_done = true;
    return n;
  }
  // Lines without a colon are dropped.
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    ex->headers.Add(std::string(TrimView(t.substr(0, colon))),
                    std::string(TrimView(t.substr(colon + 1))));
  }
  return n;
}

// enable_shared_from_this lets each CurlBody keep the transport, and so its pool, alive while the
// body streams. It must be built through make_shared, as NewCurlTransport does, or
// shared_from_this in RoundTrip throws.
class CurlTransport : public Transport, public std::enable_shared_from_this<CurlTransport> {
 public:
  explicit CurlTransport(TransportOptions o) : opts_(std::move(o)) {
    GlobalInit();
    if (opts_.ca_bundle.empty()) {
      // Takes the first non-empty variable in this order, and reads AWS_CA_BUNDLE only when
      // use_aws_ca_bundle is set. An explicit ca_bundle option skips the lookup entirely.
      for (const char* v : {"AWS_CA_BUNDLE", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        if (!opts_.use_aws_ca_bundle && std::strcmp(v, "AWS_CA_BUNDLE") == 0) continue;
        opts_.ca_bundle = EnvOr(v);
        if (!opts_.ca_bundle.empty()) break;
      }
    }
    ca_path_ = EnvOr("SSL_CERT_DIR");
  }

  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& req) override;

  // Pops from the back, so the most recently returned slot is tried first. Stale slots are
  // destroyed as they are popped and the search goes on. A new slot is built outside the lock when
  // none fits.
  std::unique_ptr<Slot> Take(const std::string& origin) {
    {
      std::lock_guard lock(mu_);
      Instant now = Instant::Now();
      auto it = idle_.find(origin);
      while (it != idle_.end() && !it->second.empty()) {
        std::unique_ptr<Slot> s = std::move(it->second.back());
        it->second.pop_back();
        --idle_count_;
        if (now.Sub(s->idle_since) < opts_.idle_timeout) return s;
      }
    }
    auto s = std::make_unique<Slot>();
    s->origin = origin;
    return s;
  }

  void Give(std::unique_ptr<Slot> s) {
    // With keep-alive disabled, or when this origin's list is already full, the slot is simply
    // destroyed, closing its connections.
    if (opts_.disable_keep_alive) return;
    s->idle_since = Instant::Now();
    std::lock_guard lock(mu_);
    auto& list = idle_[s->origin];
    if (list.size() >= opts_.max_idle_per_host) return;
    // Example: with caps of 2 per host and 3 in total, and lists a:[2 slots] b:[1], giving back a
    // b slot evicts a's oldest first.
    if (idle_count_ >= opts_.max_idle_total) {
      // Drop the oldest idle handle of the largest list to make room.
      auto biggest = std::max_element(idle_.begin(), idle_.end(), [](auto& a, auto& b) {
        return a.second.size() < b.second.size();
      });
      if (biggest == idle_.end() || biggest->second.empty()) return;
      biggest->second.pop_front();
      --idle_count_;
    }
    list.push_back(std::move(s));
    ++idle_count_;
  }

  const TransportOptions& options() const { return opts_; }

  // Runs curl until `pred` holds or the transfer ends; checks the context
  // between polls.
  template <class Pred>
  Error Drive(const Context& ctx, Exchange& ex, Pred pred) {
    // The context is checked before each perform, so after cancellation the loop ends within one
    // poll of at most 100 ms. Completion only sets done and result; Drive returns an empty Error
    // either way, and callers read ex.result themselves.
    while (!pred() && !ex.done) {
      if (ctx.Done()) return ctx.Err();
      int running = 0;
      CURLMcode mc = curl_multi_perform(ex.slot->multi, &running);
      if (mc != CURLM_OK) return Error::New(fmt::format("curl: {}", curl_multi_strerror(mc)));
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(ex.slot->multi, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          ex.done = true;
          ex.result = m->data.result;
        }
      }
      // Rechecked before polling, so a predicate met by callbacks during perform does not wait out
      // the poll.
      if (pred() || ex.done) break;
      mc = curl_multi_poll(ex.slot->multi, nullptr, 0, 100, nullptr);
      if (mc != CURLM_OK) return Error::New(fmt::format("curl: {}", curl_multi_strerror(mc)));
    }
    return Error();
  }

  // Ends the exchange and returns its handle to the pool.
  void Finish(Exchange& ex) {
    // Repeat calls do nothing, since the slot is null after the first.
    if (!ex.slot) return;
    if (ex.added) {
      // An unfinished transfer closes its connection here.
      curl_multi_remove_handle(ex.slot->multi, ex.slot->easy);
      ex.added = false;
    }
    // Reset clears every option, including the callback pointers into this Exchange, before the
    // handle can serve another request.
    curl_easy_reset(ex.slot->easy);
    Give(std::move(ex.slot));
  }

  Error TransferError(const Exchange& ex, const std::string& what) const {
    // Checked first because a body failure reaches curl only as a generic callback abort that
    // would hide the cause.
    if (ex.body_err) return ex.body_err;
    std::string detail = ex.errbuf[0] ? std::string(ex.errbuf) : curl_easy_strerror(ex.result);
    while (!detail.empty() && detail.back() == '\n') detail.pop_back();
    return Error::New(fmt::format("{}: {}", what, detail));
  }

 private:
  TransportOptions opts_;
  std::string ca_path_;
  std::mutex mu_;
  // Idle slots per origin, newest at the back. idle_count_ is the sum of all list sizes; Take and
  // Give keep it in step under mu_.
  std::map<std::string, std::deque<std::unique_ptr<Slot>>> idle_;
  size_t idle_count_ = 0;
};

class CurlBody : public ReadCloser {
 public:
  CurlBody(std::shared_ptr<CurlTransport> t, std::unique_ptr<Exchange> ex,
           std::shared_ptr<Context> ctx)
      : t_(std::move(t)), ex_(std::move(ex)), ctx_(std::move(ctx)) {}
  // A body dropped unread still returns its slot to the pool.
  ~CurlBody() override { (void)Close(); }

  IoResult Read(std::span<char> buf) override {
    if (!ex_ || !ex_->slot) return {0, Error::New("read on closed response body")};
    if (buf.empty()) return {0, Error()};
    // Loops because a Drive can end with only paused set and nothing buffered.
    while (ex_->Buffered() == 0) {
      if (ex_->done) {
        // A failed transfer surfaces only after every buffered byte has been handed out, since
        // this runs only when nothing is buffered.
        if (ex_->result != CURLE_OK) return {0, t_->TransferError(*ex_, "read response body")};
        return {0, ErrEOF()};
      }
      if (ex_->paused) {
        ex_->paused = false;
        curl_easy_pause(ex_->slot->easy, CURLPAUSE_CONT);
        // Unpausing makes curl redeliver the chunk it held back, possibly during the pause call
        // itself, hence the check right after.
        if (ex_->Buffered() > 0) break;
      }
      // Stops as soon as data arrives or WriteCallback pauses again, so a caller gets bytes
      // without waiting for the rest of the body.
      if (Error err = t_->Drive(*ctx_, *ex_, [&] { return ex_->Buffered() > 0 || ex_->paused; })) {
        return {0, err};
      }
    }
    size_t n = std::min(buf.size(), ex_->Buffered());
    std::memcpy(buf.data(), ex_->buffer.data() + ex_->buffer_pos, n);
    ex_->buffer_pos += n;
    return {n, Error()};
  }

  Error Close() override {
    // Always returns an empty Error; a second call only resets an already null exchange.
    if (ex_ && ex_->slot) t_->Finish(*ex_);
    ex_.reset();
    return Error();
  }

 private:
  std::shared_ptr<CurlTransport> t_;
  std::unique_ptr<Exchange> ex_;
  // The progress callback points at this context until the exchange ends.
  std::shared_ptr<Context> ctx_;
};

int XferInfo(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A cancelled context stops even a transfer that is inside one long call.
  auto* ctx = static_cast<const Context*>(userdata);
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which RoundTrip maps back
  // to the context's error.
  return ctx->Done() ? 1 : 0;
}

// Returns once the final header block is in. The body is still on the wire and belongs to the
// returned CurlBody, which gives the slot back when closed or destroyed.
Result<HttpResponse> CurlTransport::RoundTrip(const Context& ctx, HttpRequest& req) {
  if (ctx.Done()) return Fail(ctx.Err());
  std::string origin = UrlOrigin(req.url);
  if (origin.empty()) return Fail(Error::New("invalid URL: no scheme or host"));
  // Header values can come from another store (user metadata, tags): a line
  // break would let them add headers of their own. The value is not quoted
  // back, since some headers carry secrets.
  for (const auto& [k, v] : req.headers.All()) {
    // Names must not contain ':', CR, LF, NUL, space or tab; the length 6 includes the literal's
    // NUL. Values may hold spaces and tabs, but not CR, LF or NUL.
    if (k.empty() || k.find_first_of(":\r\n\0 \t", 0, 6) != std::string::npos ||
        v.find_first_of("\r\n\0", 0, 3) != std::string::npos) {
      return Fail(Error::New("invalid HTTP header " + Quote(k) + ": control characters in it"));
    }
  }

  auto ex = std::make_unique<Exchange>();
  ex->slot = Take(origin);
  ex->max_buffered = opts_.max_buffered;
  CURL* h = ex->slot->easy;

  // The context lives in the body for the rest of the exchange; the progress
  // callback reads it through this pointer.
  auto ctx_holder = std::make_shared<Context>(ctx);

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Sends dot segments and escapes in the path exactly as given, so a key such as "a/../b" is not
  // normalised into another key.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // URLs partly come from settings (metadata endpoints): HTTP(S) only.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which matters when handles run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex->errbuf);
  // Redirects are not followed; a 301 or 307 comes back as a status for ParseErrorResponse to
  // name.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts_.ca_bundle.c_str());
  if (!ca_path_.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca_path_.c_str());
  // Duration counts are nanoseconds, divided down to milliseconds: 5 s (5e9) becomes 5000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(opts_.dial_timeout.count() / 1'000'000));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Whole seconds, truncated: 1.5 s becomes 1, and anything under a second becomes 0.
  long ka = static_cast<long>(opts_.tcp_keep_alive.count() / 1'000'000'000);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, ka);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, ka);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(opts_.expect_continue_timeout.count() / 1'000'000));
  if (opts_.disable_keep_alive) {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  } else {
    // curl reuses only connections idle for less than idle_timeout, the same rule Take applies to
    // slots.
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(opts_.idle_timeout.count() / 1'000'000'000));
    curl_easy_setopt(
        h, CURLOPT_HTTP_VERSION,
        static_cast<long>(opts_.force_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  }
  // Progress callbacks are off in curl unless enabled, and XferInfo needs them to see
  // cancellation.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, XferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, ctx_holder.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get());

  // PUT and POST always take the upload path, even with no body, in which case the length set is
  // 0.
  bool has_body =
      req.method == "PUT" || req.method == "POST" || req.stream != nullptr || !req.body.empty();
  if (req.method == "HEAD") {
    // NOBODY makes curl send HEAD and not wait for a body.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    ex->stream = req.stream;
    ex->mem_body = req.body;
    ex->content_length = req.stream ? req.content_length : static_cast<int64_t>(req.body.size());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex->content_length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, ex.get());
    // CURLOPT_UPLOAD alone makes curl send PUT, so only other methods need naming.
    if (req.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  for (const auto& [k, v] : req.headers.All()) {
    // curl drops a header written as "Name:" with nothing after it, so an empty value is written
    // as "Name;", which curl sends as a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    ex->header_list = curl_slist_append(ex->header_list, line.c_str());
  }
  // No compressed responses: a body is always the object's own bytes.
  if (!req.headers.Has("Accept-Encoding")) {
    // A bare "Accept-Encoding:" removes any such header curl would add on its own.
    ex->header_list = curl_slist_append(ex->header_list, "Accept-Encoding:");
  }
  // Bodies under 1024 bytes get an empty "Expect:", which stops curl from asking for 100 Continue,
  // so they go out without waiting.
  if (has_body && ex->content_length < 1024 && !req.headers.Has("Expect")) {
    ex->header_list = curl_slist_append(ex->header_list, "Expect:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex->header_list);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "velkor");

  CURLMcode mc = curl_multi_add_handle(ex->slot->multi, h);
  // Failing here returns the slot at once; added is still false, so Finish does not remove a
  // handle that was never added.
  if (mc != CURLM_OK) {
    Finish(*ex);
    return Fail(Error::New(fmt::format("curl: {}", curl_multi_strerror(mc))));
  }
  ex->added = true;

  Exchange* raw = ex.get();
  // Drives only as far as the headers; the body is left to CurlBody.
  Error err = Drive(ctx, *raw, [raw] { return raw->headers_done; });
  if (!err && !raw->headers_done) {
    // An abort by XferInfo on a cancelled context is reported as the context's own error, unless
    // the request body had already failed.
    if (raw->result == CURLE_ABORTED_BY_CALLBACK && ctx.Done() && !raw->body_err) {
      err = ctx.Err();
    } else if (raw->result != CURLE_OK) {
      err = TransferError(*raw, fmt::format("{} {}", req.method, origin));
    } else {
      err = Error::New(fmt::format("{} {}: no response", req.method, origin));
    }
  }
  if (err) {
    Finish(*raw);
    return Fail(err);
  }
  HttpResponse resp;
  resp.status = raw->status;
  resp.headers = raw->headers;
  // shared_from_this keeps the pool alive for the body. ctx_holder moves with it, so XferInfo's
  // pointer stays valid until the body closes.
  resp.body = std::make_unique<CurlBody>(shared_from_this(), std::move(ex), ctx_holder);
  return resp;
}

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(const TransportOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace velkor::platform::s3
