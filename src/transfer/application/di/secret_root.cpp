/*
 * Builds the keyring store rooted at the application home and wraps it in the secret service; the
 * first failure, from the home lookup or the keyring, is passed back unchanged.
 */
#include "transfer/application/di/secret_root.hpp"

#include "transfer/infra/appdir/paths.hpp"
#include "transfer/infra/secrets/store.hpp"

namespace velkor::di {

Result<std::shared_ptr<ports::SecretStorePort>> newSecretStore() {
  Result<std::string> home = appdir::Home();
  if (!home) return Fail(home.error());
  return secrets::NewKeyringStore(*home);
}

Result<std::shared_ptr<commands::SecretService>> NewSecretService() {
  Result<std::shared_ptr<ports::SecretStorePort>> store = newSecretStore();
  if (!store) return Fail(store.error());
  return commands::NewSecretService(*store);
}

}  // namespace velkor::di
