// Turns an S3 endpoint's credential settings into the credentials object its
// client asks before each signed request (static keys, environment, shared
// file, role endpoints, STS AssumeRole or web identity, anonymous, a chain).
//
// Thread-safety: BuildCredentials is reentrant; the credentials it returns
// are shared by every thread of one client.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/error.hpp"
#include "platform/s3/credentials.hpp"
#include "platform/s3/http.hpp"
#include "platform/time.hpp"

namespace velkor::s3 {

struct CredentialConfig {
  std::string AuthMode;  // empty: "static"
  std::string AccessKey;
  std::string SecretKey;
  std::string Token;
  std::string Profile;
  std::string RoleARN;
  std::string RoleSession;
  std::string TokenFile;
  std::string STSEndpoint;  // the S3 endpoint of the same side
  std::string Region;
};

// `transport` carries the STS and role-endpoint requests (null: a shared
// default transport).
Result<std::shared_ptr<platform::s3::Credentials>> BuildCredentials(
    const CredentialConfig& cfg, std::shared_ptr<platform::s3::Transport> transport = nullptr);

// The STS endpoint URL for an S3 endpoint: AWS's regional STS endpoint for AWS
// hosts (and an empty endpoint), the endpoint itself when it has a scheme,
// else "https://" + endpoint.
std::string ResolveSTSEndpoint(const std::string& endpoint, const std::string& region);

// AssumeRole with caller keys found on the machine (environment, shared file,
// role endpoint), resolved at each renewal. Renewal starts five minutes
// before the assumed keys expire. Retrieve holds a lock across the whole
// lookup and STS call, so concurrent renewals run one after another.
class ChainedAssumeRoleProvider : public platform::s3::Provider {
 public:
  ChainedAssumeRoleProvider(std::shared_ptr<platform::s3::Provider> caller,
                            std::string sts_endpoint, std::string role_arn,
                            std::string role_session_name, std::string region,
                            platform::s3::HttpDeps deps);
  Result<platform::s3::CredentialValue> Retrieve(const Context& ctx) override;
  bool IsExpired() override;

 private:
  std::shared_ptr<platform::s3::Provider> callerProvider_;
  std::string stsEndpoint_;
  std::string roleARN_;
  std::string roleSessionName_;
  std::string region_;
  platform::s3::HttpDeps deps_;
  std::mutex mu_;
  Instant expiration_;
};

}  // namespace velkor::s3
