// The secret service: checks secret names and that a credential is complete,
// then hands the call to the secret store, turning its "not found" into a
// message that names the secret. Built per command by the composition root
// over the keyring store; used from one task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "transfer/domain/ports/secret.hpp"

namespace velkor::commands {

class SecretService {
 public:
  explicit SecretService(std::shared_ptr<ports::SecretStorePort> store)
      : store_(std::move(store)) {}

  // Both keys are required; the session token may be empty.
  Error Set(const std::string& name, const ports::Secret& secret);
  Result<ports::Secret> Get(const std::string& name);
  Error Delete(const std::string& name);
  // The store's names, in its own order.
  Result<std::vector<std::string>> List();

 private:
  std::shared_ptr<ports::SecretStorePort> store_;
};

std::shared_ptr<SecretService> NewSecretService(std::shared_ptr<ports::SecretStorePort> store);

// The secret-name check: CheckName (name_rule.hpp) with "secret name".
Error CheckSecretName(const std::string& name);

}  // namespace velkor::commands
