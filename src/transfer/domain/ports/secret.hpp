// Named S3 credentials kept in the operating system's keyring. Called from one
// task at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velkor::ports {

struct Secret {
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;  // may be empty
};

class SecretStorePort {
 public:
  virtual ~SecretStorePort() = default;
  // Get and Delete of a missing name fail with an error wrapping
  // ErrSecretNotFound().
  virtual Error Delete(const std::string& name) = 0;
  virtual Result<Secret> Get(const std::string& name) = 0;
  virtual Result<std::vector<std::string>> List() = 0;
  virtual Error Set(const std::string& name, const Secret& secret) = 0;
};

}  // namespace velkor::ports
