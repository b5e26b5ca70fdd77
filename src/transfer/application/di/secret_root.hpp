// The composition root's part for the keyring: the secret store over the
// application home, and the secret service over it for the secret commands.
// Both are built per command and live until the process ends.
#pragma once

#include <memory>

#include "platform/error.hpp"
#include "transfer/application/commands/secret.hpp"
#include "transfer/domain/ports/secret.hpp"

namespace velkor::di {

// The keyring store rooted at the application home with the default
// backends; the home's and the keyring's errors are returned unchanged.
Result<std::shared_ptr<ports::SecretStorePort>> newSecretStore();

// The secret service over newSecretStore(); its error unchanged.
Result<std::shared_ptr<commands::SecretService>> NewSecretService();

}  // namespace velkor::di
