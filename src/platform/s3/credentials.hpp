// S3 credentials: a value (keys, token, expiry), providers that fetch one,
// and Credentials, the cache the client asks before every signed request.
//
// Providers follow the public AWS conventions: static keys, the AWS_*
// environment variables, the shared credentials file, the container and
// instance role endpoints, STS AssumeRole and AssumeRoleWithWebIdentity, and a
// chain of them. No provider puts a secret (secret key, session token,
// web-identity token) into an error text.
//
// Thread-safety: Credentials serialises its cache and may be shared by every
// thread of a client. A provider is called only through one Credentials (under
// its lock) unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/s3/http.hpp"
#include "platform/time.hpp"

namespace velkor::platform::s3 {

enum class SignatureType { kV4, kAnonymous };

struct CredentialValue {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  // Zero: does not expire.
  Instant expiration;
  SignatureType signer_type = SignatureType::kV4;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<CredentialValue> Retrieve(const Context& ctx) = 0;
  // Whether the last value retrieved must be fetched again.
  virtual bool IsExpired() = 0;
};

// The cache in front of a provider: retrieves when it holds nothing or the
// provider reports expiry.
class Credentials {
 public:
  explicit Credentials(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}
  Result<CredentialValue> Get(const Context& ctx);
  // Forgets the cached value, so the next Get retrieves again.
  void Expire();
  const std::shared_ptr<Provider>& provider() const { return provider_; }

 private:
  std::shared_ptr<Provider> provider_;
  std::mutex mu_;
  bool have_ = false;
  CredentialValue value_;
};

// Fixed keys. Empty keys give an anonymous value (requests go unsigned).
std::shared_ptr<Provider> NewStaticProvider(std::string access_key, std::string secret_key,
                                            std::string session_token);
std::shared_ptr<Provider> NewAnonymousProvider();
// AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY), AWS_SECRET_ACCESS_KEY (or
// AWS_SECRET_KEY), AWS_SESSION_TOKEN.
std::shared_ptr<Provider> NewEnvProvider();
// The shared credentials file: `path` or AWS_SHARED_CREDENTIALS_FILE or
// $HOME/.aws/credentials; section `profile` or AWS_PROFILE or "default".
std::shared_ptr<Provider> NewFileProvider(std::string path, std::string profile);

// What the network providers share.
struct HttpDeps {
  std::shared_ptr<Transport> transport;
  Clock clock;  // empty: the system clock
};

// The container credentials endpoint when AWS_CONTAINER_CREDENTIALS_FULL_URI
// or _RELATIVE_URI is set, else the instance metadata service
// (AWS_EC2_METADATA_SERVICE_ENDPOINT, default http://169.254.169.254, unless
// AWS_EC2_METADATA_DISABLED is "true"). A full URI must be HTTPS or loopback.
std::shared_ptr<Provider> NewIamProvider(HttpDeps deps);

struct AssumeRoleOptions {
  std::string sts_endpoint;  // URL with scheme
  std::string access_key;
  std::string secret_key;
  std::string session_token;
  std::string region;
  std::string role_arn;
  std::string role_session_name;  // empty: generated
  int duration_seconds = 3600;
};
std::shared_ptr<Provider> NewAssumeRoleProvider(AssumeRoleOptions options, HttpDeps deps);

struct WebIdentityOptions {
  std::string sts_endpoint;
  std::string region;
  std::string role_arn;
  std::string role_session_name;  // empty: generated
  // Returns the token; called for every STS request.
  std::function<Result<std::string>()> token;
  int duration_seconds = 3600;
};
std::shared_ptr<Provider> NewWebIdentityProvider(WebIdentityOptions options, HttpDeps deps);

// The first provider yielding keys wins; when none does, an anonymous value.
std::shared_ptr<Provider> NewChainProvider(std::vector<std::shared_ptr<Provider>> providers);

// "velkor-<unix nanoseconds>", for STS calls given no session name.
std::string GeneratedSessionName(Instant now);

// Whether `url`'s host is a loopback address (127.0.0.0/8, ::1, localhost).
bool IsLoopbackUrl(std::string_view url);

}  // namespace velkor::platform::s3
