/*
 * Maps an auth mode name to a credential provider factory and wraps the result in
 * ps3::Credentials. BuildCredentials looks the mode up in a static table, with an empty mode
 * meaning static. Each entry checks the fields it needs and builds a platform provider;
 * assume-role and web-identity derive an STS endpoint from the S3 endpoint and region.
 * ChainedAssumeRoleProvider finds caller keys on the machine at each Retrieve, calls STS with
 * them, and keeps the expiry that IsExpired checks.
 */
#include "transfer/infra/s3/credentials.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/quote.hpp"

namespace velkor::s3 {

namespace ps3 = platform::s3;

namespace {

constexpr std::string_view kAwsS3Host = "s3.amazonaws.com";
constexpr std::string_view kAwsDomainSuffix = ".amazonaws.com";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An empty region becomes us-east-1, both for the STS call and for the regional STS host name.
std::string RegionOrDefault(const std::string& r) { return r.empty() ? "us-east-1" : r; }

using Builder = std::function<Result<std::shared_ptr<ps3::Provider>>(const CredentialConfig&,
                                                                     const ps3::HttpDeps&)>;

// Caller keys for chained AssumeRole come from the environment, then the shared file under the
// profile, then the role endpoint, in that order.
std::shared_ptr<ps3::Provider> MachineChain(const CredentialConfig& c, const ps3::HttpDeps& d) {
  return ps3::NewChainProvider(
      {ps3::NewEnvProvider(), ps3::NewFileProvider("", c.Profile), ps3::NewIamProvider(d)});
}

Result<std::shared_ptr<ps3::Provider>> AssumeRole(const CredentialConfig& c,
                                                  const ps3::HttpDeps& d) {
  if (c.RoleARN.empty()) return Fail(Error::New("assume-role auth requires role_arn"));
  // The keys are all or nothing. With both set they sign the AssumeRole call; with neither,
  // callers are found on the machine through MachineChain.
  if (c.AccessKey.empty() != c.SecretKey.empty()) {
    return Fail(Error::New(
        "assume-role auth: access_key and secret_key must both be set or both be empty"));
  }
  std::string region = RegionOrDefault(c.Region);
  std::string sts = ResolveSTSEndpoint(c.STSEndpoint, region);
  if (!c.AccessKey.empty()) {
    return ps3::NewAssumeRoleProvider(
        {sts, c.AccessKey, c.SecretKey, c.Token, region, c.RoleARN, c.RoleSession, 3600}, d);
  }
  return std::shared_ptr<ps3::Provider>(std::make_shared<ChainedAssumeRoleProvider>(
      MachineChain(c, d), sts, c.RoleARN, c.RoleSession, region, d));
}

Result<std::shared_ptr<ps3::Provider>> WebIdentity(const CredentialConfig& c,
                                                   const ps3::HttpDeps& d) {
  if (c.RoleARN.empty()) return Fail(Error::New("web-identity auth requires role_arn"));
  // An explicit token file wins over AWS_WEB_IDENTITY_TOKEN_FILE. Only the path is captured here;
  // the content is read later.
  std::string file = c.TokenFile.empty() ? Env("AWS_WEB_IDENTITY_TOKEN_FILE") : c.TokenFile;
  if (file.empty()) {
    return Fail(
        Error::New("web-identity auth requires --{source,destination}-token-file or "
                   "AWS_WEB_IDENTITY_TOKEN_FILE"));
  }
  std::string region = RegionOrDefault(c.Region);
  ps3::WebIdentityOptions o;
  o.sts_endpoint = ResolveSTSEndpoint(c.STSEndpoint, region);
  o.region = region;
  o.role_arn = c.RoleARN;
  // Read anew for every STS call: the token is rotated on disk.
  o.token = [file]() -> Result<std::string> {
    std::ifstream in(file);
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    // A file that cannot be opened or read becomes an error carrying errno's text and the quoted
    // path.
    if (!in || in.bad()) {
      Error cause = Error::New(std::strerror(errno));
      return Fail(Error::WithCause(
          fmt::format("read web-identity token file {}: {}", Quote(file), cause.Text()), cause));
    }
    std::string t = ss.str();
    // Surrounding spaces, tabs and line breaks are trimmed, and a whitespace-only file yields an
    // empty token.
    size_t b = t.find_first_not_of(" \t\r\n");
    size_t e = t.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  return ps3::NewWebIdentityProvider(std::move(o), d);
}

// The table is built once on first use and then shared; modes are matched by exact, case-sensitive
// name.
const std::map<std::string, Builder>& CredentialFactories() {
  static const std::map<std::string, Builder> table = {
      {"static",
       [](const CredentialConfig& c,
          const ps3::HttpDeps&) -> Result<std::shared_ptr<ps3::Provider>> {
         // The session token stays optional; an empty one is passed straight through.
         if (c.AccessKey.empty() || c.SecretKey.empty()) {
           return Fail(Error::New("static auth requires access_key and secret_key"));
         }
         return ps3::NewStaticProvider(c.AccessKey, c.SecretKey, c.Token);
       }},
      {"env",
       [](const CredentialConfig&, const ps3::HttpDeps&) -> Result<std::shared_ptr<ps3::Provider>> {
         return ps3::NewEnvProvider();
       }},
      {"profile",
       [](const CredentialConfig& c,
          const ps3::HttpDeps&) -> Result<std::shared_ptr<ps3::Provider>> {
         return ps3::NewFileProvider("", c.Profile);
       }},
      {"iam",
       [](const CredentialConfig&, const ps3::HttpDeps& d)
           -> Result<std::shared_ptr<ps3::Provider>> { return ps3::NewIamProvider(d); }},
      {"assume-role", AssumeRole},
      {"web-identity", WebIdentity},
      {"anonymous",
       [](const CredentialConfig&, const ps3::HttpDeps&) -> Result<std::shared_ptr<ps3::Provider>> {
         return ps3::NewAnonymousProvider();
       }},
      {"auto",
       [](const CredentialConfig& c,
          const ps3::HttpDeps& d) -> Result<std::shared_ptr<ps3::Provider>> {
         std::vector<std::shared_ptr<ps3::Provider>> list;
         // Explicit keys join the front of the chain only when both are set; a lone key is ignored
         // rather than rejected.
         if (!c.AccessKey.empty() && !c.SecretKey.empty()) {
           list.push_back(ps3::NewStaticProvider(c.AccessKey, c.SecretKey, c.Token));
         }
         list.push_back(ps3::NewEnvProvider());
         list.push_back(ps3::NewFileProvider("", c.Profile));
         list.push_back(ps3::NewIamProvider(d));
         return ps3::NewChainProvider(std::move(list));
       }},
      {"keyring",
       [](const CredentialConfig&, const ps3::HttpDeps&) -> Result<std::shared_ptr<ps3::Provider>> {
         // keyring is listed so the name is recognised, but here it always fails; it must arrive
         // already turned into static.
         return Fail(Error::New(
             "auth mode keyring must be resolved to static in the di layer before building "
             "credentials"));
       }},
  };
  return table;
}

}  // namespace

std::string ResolveSTSEndpoint(const std::string& endpoint, const std::string& region) {
  std::string candidate = fmt::format("https://sts.{}.amazonaws.com", region);
  if (endpoint.empty() || endpoint == kAwsS3Host || endpoint.ends_with(kAwsDomainSuffix)) {
    return candidate;
  }
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return endpoint;
  return "https://" + endpoint;
}

Result<std::shared_ptr<ps3::Credentials>> BuildCredentials(
    const CredentialConfig& cfg, std::shared_ptr<ps3::Transport> transport) {
  std::string mode = cfg.AuthMode.empty() ? "static" : cfg.AuthMode;
  const auto& table = CredentialFactories();
  auto it = table.find(mode);
  if (it == table.end()) {
    return Fail(Error::New(fmt::format(
        "invalid auth mode {} (valid: static, env, profile, iam, assume-role, anonymous, auto)",
        Quote(mode))));
  }
  auto provider = it->second(cfg, ps3::HttpDeps{std::move(transport), {}});
  // A factory's error is returned as it is, without naming the mode.
  if (!provider) return Fail(provider.error());
  return std::make_shared<ps3::Credentials>(std::move(*provider));
}

ChainedAssumeRoleProvider::ChainedAssumeRoleProvider(std::shared_ptr<ps3::Provider> caller,
                                                     std::string sts_endpoint, std::string role_arn,
                                                     std::string role_session_name,
                                                     std::string region, ps3::HttpDeps deps)
    : callerProvider_(std::move(caller)),
      stsEndpoint_(std::move(sts_endpoint)),
      roleARN_(std::move(role_arn)),
      roleSessionName_(std::move(role_session_name)),
      region_(std::move(region)),
      deps_(std::move(deps)) {
  // STS refuses AssumeRole without a session name.
  if (roleSessionName_.empty()) {
    // When deps has no clock, the wall clock seeds the generated name.
    roleSessionName_ = ps3::GeneratedSessionName(deps_.clock ? deps_.clock() : Instant::Now());
  }
}

Result<ps3::CredentialValue> ChainedAssumeRoleProvider::Retrieve(const Context& ctx) {
  // expiration_ is written under the same lock that IsExpired takes.
  std::lock_guard lock(mu_);
  auto caller = callerProvider_->Retrieve(ctx);
  if (!caller) {
    return Fail(Error::WithCause(
        fmt::format("resolve caller credentials for sts:AssumeRole: {}", caller.error().Text()),
        caller.error()));
  }
  // A caller provider that succeeds with empty keys counts as having no credentials, so STS is
  // never called without caller keys.
  if (caller->access_key_id.empty() || caller->secret_access_key.empty()) {
    return Fail(
        Error::New("no caller credentials available in env / profile / IMDS for sts:AssumeRole"));
  }
  // A fresh AssumeRole provider is built on each call, so the caller keys just resolved are the
  // ones used.
  auto sts =
      ps3::NewAssumeRoleProvider({stsEndpoint_, caller->access_key_id, caller->secret_access_key,
                                  caller->session_token, region_, roleARN_, roleSessionName_, 3600},
                                 deps_);
  auto v = sts->Retrieve(ctx);
  if (!v) {
    return Fail(
        Error::WithCause(fmt::format("sts:AssumeRole call: {}", v.error().Text()), v.error()));
  }
  // expiration_ changes only on success, so a failed renewal keeps the old expiry.
  expiration_ = v->expiration;
  return v;
}

bool ChainedAssumeRoleProvider::IsExpired() {
  std::lock_guard lock(mu_);
  // A zero expiry means nothing has been retrieved yet, or STS gave no expiry. Either way it reads
  // as expired and forces a Retrieve.
  if (expiration_.IsZero()) return true;
  Instant now = deps_.clock ? deps_.clock() : Instant::Now();
  // Example: an expiry of 12:00 makes the keys count as expired from just after 11:55.
  return now > expiration_.Add(-std::chrono::minutes(5));
}

}  // namespace velkor::s3
