/*
 * Provides the credential providers that supply access keys for SigV4 signing: fixed values,
 * environment variables, a shared credentials file, container or instance metadata endpoints, STS
 * AssumeRole and AssumeRoleWithWebIdentity, and a chain that tries other providers in order. Each
 * Provider answers Retrieve with a CredentialValue and IsExpired to say whether a fresh Retrieve
 * is due. Credentials::Get caches the last value under a mutex and calls Retrieve only when
 * nothing is cached or the provider reports expiry. Network providers share a Transport (a
 * process-wide default when none is given) and set an Expiry from the expiration time the server
 * returns.
 */
#include "platform/s3/credentials.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "platform/quote.hpp"
#include "platform/s3/error_response.hpp"
#include "platform/s3/sigv4.hpp"

namespace velkor::platform::s3 {

namespace {

// An unset variable and an empty one both give "", so callers cannot tell them apart.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Strips spaces, tabs, CR and LF from both ends; an all-blank input gives "". Example: " key \r"
// becomes "key".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Uses the injected clock when set, so tests can fix the time that expiry decisions see.
Instant Now(const Clock& c) { return c ? c() : Instant::Now(); }

// Expired once within five minutes of the end (or half the lifetime, for
// short-lived keys).
struct Expiry {
  // Zero means the credentials never need renewing.
  Instant renew_at;
  // False until the first Set, so Expired reports true before any successful retrieval.
  bool have = false;

  // Example: expiration 60 minutes ahead keeps the 5-minute window, so renewal is due at minute
  // 55; expiration 6 minutes ahead is under 10, so the window becomes 3 minutes and renewal is due
  // after 3. A zero expiration clears renew_at.
  void Set(Instant now, Instant expiration) {
    have = true;
    if (expiration.IsZero()) {
      renew_at = Instant();
      return;
    }
    Duration window = std::chrono::minutes(5);
    Duration life = expiration.Sub(now);
    if (life < 2 * window) window = life / 2;
    renew_at = expiration.Add(-window);
  }
  bool Expired(Instant now) const {
    if (!have) return true;
    return !renew_at.IsZero() && now >= renew_at;
  }
};

// IsExpired is always false, so Credentials::Get calls Retrieve once and reuses the value until
// Expire.
class StaticProvider : public Provider {
 public:
  explicit StaticProvider(CredentialValue v) : v_(std::move(v)) {}
  Result<CredentialValue> Retrieve(const Context&) override { return v_; }
  bool IsExpired() override { return false; }

 private:
  CredentialValue v_;
};

class EnvProvider : public Provider {
 public:
  // Falls back to the older AWS_ACCESS_KEY and AWS_SECRET_KEY names when the usual ones are unset
  // or empty. If either key is missing, the result is anonymous rather than an error.
  Result<CredentialValue> Retrieve(const Context&) override {
    CredentialValue v;
    v.access_key_id = Env("AWS_ACCESS_KEY_ID");
    if (v.access_key_id.empty()) v.access_key_id = Env("AWS_ACCESS_KEY");
    v.secret_access_key = Env("AWS_SECRET_ACCESS_KEY");
    if (v.secret_access_key.empty()) v.secret_access_key = Env("AWS_SECRET_KEY");
    v.session_token = Env("AWS_SESSION_TOKEN");
    // Set even for an anonymous result, so that result is cached too; variables changed later are
    // read only after Credentials::Expire.
    retrieved_ = true;
    if (v.access_key_id.empty() || v.secret_access_key.empty()) {
      v.signer_type = SignatureType::kAnonymous;
    }
    return v;
  }
  bool IsExpired() override { return !retrieved_; }

 private:
  bool retrieved_ = false;
};

class FileProvider : public Provider {
 public:
  FileProvider(std::string path, std::string profile)
      : path_(std::move(path)), profile_(std::move(profile)) {}

  // The path comes from the constructor, else AWS_SHARED_CREDENTIALS_FILE, else
  // HOME/.aws/credentials; the profile from the constructor, else AWS_PROFILE, else "default".
  Result<CredentialValue> Retrieve(const Context&) override {
    std::string path = path_;
    if (path.empty()) path = Env("AWS_SHARED_CREDENTIALS_FILE");
    if (path.empty()) {
      std::string home = Env("HOME");
      if (home.empty()) return Fail(Error::New("shared credentials file: HOME is not set"));
      path = home + "/.aws/credentials";
    }
    std::string profile = profile_;
    if (profile.empty()) profile = Env("AWS_PROFILE");
    if (profile.empty()) profile = "default";
    std::ifstream in(path);
    if (!in) {
      return Fail(Error::New(fmt::format("shared credentials file {}: cannot open", Quote(path))));
    }
    CredentialValue v;
    bool in_section = false;
    bool found = false;
    std::string line;
    // INI-style parsing: blank lines and lines starting with '#' or ';' are skipped, lines without
    // '=' are ignored, and keys outside the selected section are dropped. A repeated key keeps its
    // last value, and a profile whose header appears twice merges both bodies.
    while (std::getline(in, line)) {
      std::string t = Trim(line);
      if (t.empty() || t[0] == '#' || t[0] == ';') continue;
      if (t.front() == '[' && t.back() == ']') {
        std::string name = Trim(std::string_view(t).substr(1, t.size() - 2));
        // Strips the "profile " prefix (8 characters), so "[profile dev]" matches the profile
        // "dev".
        if (name.starts_with("profile ")) name = Trim(std::string_view(name).substr(8));
        in_section = name == profile;
        found = found || in_section;
        continue;
      }
      if (!in_section) continue;
      size_t eq = t.find('=');
      if (eq == std::string::npos) continue;
      std::string k = Trim(std::string_view(t).substr(0, eq));
      std::string val = Trim(std::string_view(t).substr(eq + 1));
      if (k == "aws_access_key_id") v.access_key_id = val;
      if (k == "aws_secret_access_key") v.secret_access_key = val;
      if (k == "aws_session_token") v.session_token = val;
    }
    // A profile that is missing and a profile without keys are reported as different errors.
    if (!found) {
      return Fail(Error::New(
          fmt::format("shared credentials file {}: no profile {}", Quote(path), Quote(profile))));
    }
    if (v.access_key_id.empty() || v.secret_access_key.empty()) {
      return Fail(Error::New(fmt::format("shared credentials file {}: profile {} has no keys",
                                         Quote(path), Quote(profile))));
    }
    // Set only on success, so a file that failed to load is read again on the next Get.
    retrieved_ = true;
    return v;
  }
  bool IsExpired() override { return !retrieved_; }

 private:
  std::string path_;
  std::string profile_;
  bool retrieved_ = false;
};

// All providers built without a transport share one default curl transport, created on first use.
std::shared_ptr<Transport> OrDefault(std::shared_ptr<Transport> t) {
  if (t) return t;
  static std::shared_ptr<Transport> shared = NewCurlTransport(TransportOptions{});
  return shared;
}

// An empty string gives a zero Instant, which Expiry treats as never expiring.
Result<Instant> ParseExpiration(const std::string& s) {
  if (s.empty()) return Instant();
  auto t = ParseRFC3339(s);
  if (!t) return Fail(Error::New(fmt::format("unparsable credential expiry {}", Quote(s))));
  return *t;
}

// Prefixes transport failures with `what` and keeps the original error as the cause. A non-200
// status is not an error here; each caller checks it.
Result<BufferedResponse> Send(Transport& t, const Context& ctx, HttpRequest& req,
                              std::string_view what) {
  auto resp = RoundTripBuffered(t, ctx, req, 1 << 20);
  if (!resp)
    return Fail(Error::WithCause(fmt::format("{}: {}", what, resp.error().Text()), resp.error()));
  return resp;
}

class IamProvider : public Provider {
 public:
  explicit IamProvider(HttpDeps deps)
      : transport_(OrDefault(deps.transport)), clock_(std::move(deps.clock)) {}

  // The relative URI takes precedence over the full URI, and the relative form always goes over
  // plain http to the fixed link-local host. Without either variable, the instance metadata
  // service is asked.
  Result<CredentialValue> Retrieve(const Context& parent) override {
    // The metadata endpoints answer at once or not at all.
    auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(5));
    std::string full = Env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    std::string rel = Env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
    Result<CredentialValue> v;
    if (!rel.empty()) {
      v = Container("http://169.254.170.2" + rel, ctx, false);
    } else if (!full.empty()) {
      v = Container(full, ctx, true);
    } else {
      v = Instance(ctx);
    }
    cancel();
    // Expiry is updated only on success, so a failed refresh leaves the previous renewal time in
    // place.
    if (v) expiry_.Set(Now(clock_), v->expiration);
    return v;
  }
  bool IsExpired() override { return expiry_.Expired(Now(clock_)); }

 private:
  Result<CredentialValue> Container(const std::string& url, const Context& ctx, bool full_uri) {
    auto parts = SplitUrl(url);
    if (!parts) return Fail(Wrap(parts.error(), "container credentials URI"));
    // The request carries an authorization token: only to this host or over TLS.
    if (full_uri && parts->scheme != "https" && !IsLoopbackUrl(url)) {
      return Fail(Error::New(
          "container credentials URI must use https or a loopback host (it carries a token)"));
    }
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    std::string token = Env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    std::string token_file = Env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    // A token file takes precedence over AWS_CONTAINER_AUTHORIZATION_TOKEN; its content is trimmed
    // so a trailing newline is not sent.
    if (!token_file.empty()) {
      std::ifstream in(token_file);
      if (!in) {
        return Fail(Error::New(
            fmt::format("read container authorization token file {}", Quote(token_file))));
      }
      std::stringstream ss;
      ss << in.rdbuf();
      token = Trim(ss.str());
    }
    if (!token.empty()) req.headers.Set("Authorization", token);
    auto resp = Send(*transport_, ctx, req, "container credentials endpoint");
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) {
      return Fail(Error::New(fmt::format("container credentials endpoint: HTTP {}", resp->status)));
    }
    return ParseJson(resp->body, "container credentials endpoint");
  }

  Result<CredentialValue> Instance(const Context& ctx) {
    // Only the exact value "true" disables the service; "TRUE" or "1" do not.
    if (Env("AWS_EC2_METADATA_DISABLED") == "true") {
      return Fail(Error::New("instance metadata service is disabled"));
    }
    std::string base = Env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (base.empty()) base = "http://169.254.169.254";
    while (!base.empty() && base.back() == '/') base.pop_back();
    // IMDSv2 session token; an endpoint that refuses it is asked without.
    std::string token;
    {
      HttpRequest req;
      req.method = "PUT";
      req.url = base + "/latest/api/token";
      // The requested token lifetime is 21600 seconds, which is six hours.
      req.headers.Set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
      auto resp = Send(*transport_, ctx, req, "instance metadata token");
      // A transport failure on the token request aborts the retrieval; only a non-200 answer falls
      // back to asking without a token.
      if (!resp) return Fail(resp.error());
      if (resp->status == 200) token = Trim(resp->body);
    }
    // Sends the IMDSv2 token when one was obtained and treats any non-200 status as an error
    // naming the path.
    auto get = [&](const std::string& path) -> Result<std::string> {
      HttpRequest req;
      req.method = "GET";
      req.url = base + path;
      if (!token.empty()) req.headers.Set("X-aws-ec2-metadata-token", token);
      auto resp = Send(*transport_, ctx, req, "instance metadata");
      if (!resp) return Fail(resp.error());
      if (resp->status != 200) {
        return Fail(Error::New(fmt::format("instance metadata {}: HTTP {}", path, resp->status)));
      }
      return resp->body;
    };
    auto roles = get("/latest/meta-data/iam/security-credentials/");
    if (!roles) return Fail(roles.error());
    // Uses the first line of the role listing. Example: "role-a\nrole-b" selects "role-a".
    std::string role = Trim(roles->substr(0, roles->find('\n')));
    if (role.empty()) return Fail(Error::New("instance metadata: no instance role"));
    auto body = get("/latest/meta-data/iam/security-credentials/" + UriEncode(role, false));
    if (!body) return Fail(body.error());
    return ParseJson(*body, "instance metadata");
  }

  // Parsing with exceptions disabled yields a discarded value on bad input, which the is_object
  // check rejects. Fields that are missing or not strings read as "".
  static Result<CredentialValue> ParseJson(const std::string& body, std::string_view what) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return Fail(Error::New(fmt::format("{}: answer is not JSON", what)));
    auto str = [&](const char* k) {
      auto it = j.find(k);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A missing Code is accepted; any value other than "Success" fails. The server's text passes
    // through CleanServerText before it enters the message.
    if (std::string code = str("Code"); !code.empty() && code != "Success") {
      return Fail(Error::New(fmt::format("{}: {}", what, CleanServerText(code))));
    }
    CredentialValue v;
    v.access_key_id = str("AccessKeyId");
    v.secret_access_key = str("SecretAccessKey");
    v.session_token = str("Token");
    auto exp = ParseExpiration(str("Expiration"));
    if (!exp) return Fail(exp.error());
    v.expiration = *exp;
    if (v.access_key_id.empty() || v.secret_access_key.empty()) {
      return Fail(Error::New(fmt::format("{}: answer has no keys", what)));
    }
    return v;
  }

  std::shared_ptr<Transport> transport_;
  Clock clock_;
  Expiry expiry_;
};

// Joins the pairs with '&', encoding each key and value, in QueryParams' iteration order.
std::string FormEncode(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += UriEncode(k, false) + "=" + UriEncode(v, false);
  }
  return out;
}

// A non-200 answer is parsed as an S3-style error body and kept as the cause. `root` and `result`
// name the XML wrapper for each STS action. Missing nodes read as empty through pugixml and are
// caught by the key check.
Result<CredentialValue> ParseStsCredentials(const BufferedResponse& resp, const char* root,
                                            const char* result, std::string_view what) {
  if (resp.status != 200) {
    Error err = ParseErrorResponse(resp.status, resp.headers, resp.body, "", "");
    return Fail(Error::WithCause(fmt::format("{}: {}", what, err.Text()), err));
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(resp.body.data(), resp.body.size())) {
    return Fail(Error::New(fmt::format("{}: unparsable answer", what)));
  }
  pugi::xml_node c = doc.child(root).child(result).child("Credentials");
  CredentialValue v;
  v.access_key_id = c.child_value("AccessKeyId");
  v.secret_access_key = c.child_value("SecretAccessKey");
  v.session_token = c.child_value("SessionToken");
  auto exp = ParseExpiration(Trim(c.child_value("Expiration")));
  if (!exp) return Fail(exp.error());
  v.expiration = *exp;
  if (v.access_key_id.empty() || v.secret_access_key.empty()) {
    return Fail(Error::New(fmt::format("{}: answer has no credentials", what)));
  }
  return v;
}

// Rebuilds the URL from scheme, authority and path, dropping any query. Host is set explicitly so
// the header matches the authority used in signing.
HttpRequest StsRequest(const UrlParts& u, const QueryParams& form) {
  HttpRequest req;
  req.method = "POST";
  req.url = u.scheme + "://" + u.authority + u.path;
  req.headers.Set("Host", u.authority);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  req.body = FormEncode(form);
  return req;
}

class AssumeRoleProvider : public Provider {
 public:
  AssumeRoleProvider(AssumeRoleOptions o, HttpDeps deps)
      : o_(std::move(o)), transport_(OrDefault(deps.transport)), clock_(std::move(deps.clock)) {
    // The session name is generated once, so every refresh of this provider uses the same name.
    if (o_.role_session_name.empty()) o_.role_session_name = GeneratedSessionName(Now(clock_));
  }

  Result<CredentialValue> Retrieve(const Context& ctx) override {
    auto u = SplitUrl(o_.sts_endpoint);
    if (!u) return Fail(Wrap(u.error(), "STS endpoint"));
    HttpRequest req = StsRequest(*u, {{"Action", "AssumeRole"},
                                      {"Version", "2011-06-15"},
                                      {"RoleArn", o_.role_arn},
                                      {"RoleSessionName", o_.role_session_name},
                                      {"DurationSeconds", std::to_string(o_.duration_seconds)}});
    // Signing must come after the body is built, because the payload hash covers the form. The
    // request is signed with the provider's own keys for service "sts" in o_.region.
    SignRequest sr{"POST", u->authority, UriEncode(u->path, true), {}};
    SignV4(sr, req.headers, {o_.access_key, o_.secret_key, o_.session_token}, o_.region, "sts",
           Now(clock_), Sha256Hex(req.body));
    auto resp = Send(*transport_, ctx, req, "sts:AssumeRole");
    if (!resp) return Fail(resp.error());
    auto v = ParseStsCredentials(*resp, "AssumeRoleResponse", "AssumeRoleResult", "sts:AssumeRole");
    if (v) expiry_.Set(Now(clock_), v->expiration);
    return v;
  }
  bool IsExpired() override { return expiry_.Expired(Now(clock_)); }

 private:
  AssumeRoleOptions o_;
  std::shared_ptr<Transport> transport_;
  Clock clock_;
  Expiry expiry_;
};

class WebIdentityProvider : public Provider {
 public:
  WebIdentityProvider(WebIdentityOptions o, HttpDeps deps)
      : o_(std::move(o)), transport_(OrDefault(deps.transport)), clock_(std::move(deps.clock)) {
    if (o_.role_session_name.empty()) o_.role_session_name = GeneratedSessionName(Now(clock_));
  }

  Result<CredentialValue> Retrieve(const Context& ctx) override {
    auto u = SplitUrl(o_.sts_endpoint);
    if (!u) return Fail(Wrap(u.error(), "STS endpoint"));
    // The token is obtained on each Retrieve, not cached by this provider.
    auto token = o_.token();
    if (!token) return Fail(token.error());
    // The token travels in the body, never in the URL, where proxies and
    // access logs would keep it. This call is not signed.
    HttpRequest req = StsRequest(*u, {{"Action", "AssumeRoleWithWebIdentity"},
                                      {"Version", "2011-06-15"},
                                      {"RoleArn", o_.role_arn},
                                      {"RoleSessionName", o_.role_session_name},
                                      {"WebIdentityToken", *token},
                                      {"DurationSeconds", std::to_string(o_.duration_seconds)}});
    auto resp = Send(*transport_, ctx, req, "sts:AssumeRoleWithWebIdentity");
    if (!resp) return Fail(resp.error());
    auto v =
        ParseStsCredentials(*resp, "AssumeRoleWithWebIdentityResponse",
                            "AssumeRoleWithWebIdentityResult", "sts:AssumeRoleWithWebIdentity");
    if (v) expiry_.Set(Now(clock_), v->expiration);
    return v;
  }
  bool IsExpired() override { return expiry_.Expired(Now(clock_)); }

 private:
  WebIdentityOptions o_;
  std::shared_ptr<Transport> transport_;
  Clock clock_;
  Expiry expiry_;
};

class ChainProvider : public Provider {
 public:
  explicit ChainProvider(std::vector<std::shared_ptr<Provider>> list) : list_(std::move(list)) {}

  // The first provider that returns both keys wins and is remembered; errors and anonymous results
  // from earlier providers are skipped without being reported. A finished context stops the chain
  // with the context's error.
  Result<CredentialValue> Retrieve(const Context& ctx) override {
    for (auto& p : list_) {
      auto v = p->Retrieve(ctx);
      if (v && !v->access_key_id.empty() && !v->secret_access_key.empty()) {
        current_ = p;
        return v;
      }
      if (ctx.Done()) return Fail(ctx.Err());
    }
    // When every provider fails, an anonymous value is returned and then cached until Expire is
    // called.
    current_ = nullptr;
    retrieved_anonymous_ = true;
    CredentialValue v;
    v.signer_type = SignatureType::kAnonymous;
    return v;
  }
  bool IsExpired() override {
    // Follows the provider that supplied the current keys, so its renewal schedule governs the
    // chain.
    if (current_) return current_->IsExpired();
    return !retrieved_anonymous_;
  }

 private:
  std::vector<std::shared_ptr<Provider>> list_;
  std::shared_ptr<Provider> current_;
  bool retrieved_anonymous_ = false;
};

}  // namespace

// The mutex is held across Retrieve, so concurrent callers wait for one refresh instead of each
// fetching. On failure the error is returned and the old value stays cached, so the next Get tries
// again.
Result<CredentialValue> Credentials::Get(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (have_ && !provider_->IsExpired()) return value_;
  auto v = provider_->Retrieve(ctx);
  if (!v) return v;
  value_ = *v;
  have_ = true;
  return value_;
}

// Forces the next Get to call Retrieve, whatever the provider's IsExpired says.
void Credentials::Expire() {
  std::lock_guard lock(mu_);
  have_ = false;
}

std::shared_ptr<Provider> NewStaticProvider(std::string access_key, std::string secret_key,
                                            std::string session_token) {
  CredentialValue v{std::move(access_key),
                    std::move(secret_key),
                    std::move(session_token),
                    {},
                    SignatureType::kV4};
  // If either key is empty, the value is anonymous; a session token given with it is kept but not
  // used for signing.
  if (v.access_key_id.empty() || v.secret_access_key.empty()) {
    v.signer_type = SignatureType::kAnonymous;
  }
  return std::make_shared<StaticProvider>(std::move(v));
}

std::shared_ptr<Provider> NewAnonymousProvider() { return NewStaticProvider("", "", ""); }

std::shared_ptr<Provider> NewEnvProvider() { return std::make_shared<EnvProvider>(); }

std::shared_ptr<Provider> NewFileProvider(std::string path, std::string profile) {
  return std::make_shared<FileProvider>(std::move(path), std::move(profile));
}

std::shared_ptr<Provider> NewIamProvider(HttpDeps deps) {
  return std::make_shared<IamProvider>(std::move(deps));
}

std::shared_ptr<Provider> NewAssumeRoleProvider(AssumeRoleOptions options, HttpDeps deps) {
  return std::make_shared<AssumeRoleProvider>(std::move(options), std::move(deps));
}

std::shared_ptr<Provider> NewWebIdentityProvider(WebIdentityOptions options, HttpDeps deps) {
  return std::make_shared<WebIdentityProvider>(std::move(options), std::move(deps));
}

std::shared_ptr<Provider> NewChainProvider(std::vector<std::shared_ptr<Provider>> providers) {
  return std::make_shared<ChainProvider>(std::move(providers));
}

// Uses "velkor-" followed by the time in Unix nanoseconds.
std::string GeneratedSessionName(Instant now) { return fmt::format("velkor-{}", now.UnixNano()); }

// Accepts exactly "localhost", any 127.x.x.x address and ::1. Other host names are not resolved,
// and an unparsable URL is not loopback.
bool IsLoopbackUrl(std::string_view url) {
  auto u = SplitUrl(url);
  if (!u) return false;
  if (u->host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, u->host.c_str(), &a4) == 1) {
    return (ntohl(a4.s_addr) >> 24) == 127;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, u->host.c_str(), &a6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&a6);
  }
  return false;
}

}  // namespace velkor::platform::s3
