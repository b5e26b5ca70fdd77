/*
 * Checks secret names and whether a credential is complete, then forwards each call to the secret
 * store port. Get and Delete turn the store's not-found error into one that names the secret and
 * keep the store's error as its cause. List needs no name, so it only checks that a store is
 * present.
 */
#include "transfer/application/commands/secret.hpp"

#include <fmt/format.h>

#include "platform/quote.hpp"
#include "transfer/application/commands/name_rule.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::commands {

namespace {

Error NoStore() { return Error::New("secret store is required"); }

Error NotFoundAsNamed(Error err, const std::string& name) {
  // Any other error is returned unchanged.
  if (Is(err, ports::ErrSecretNotFound())) {
    return Error::WithCause(fmt::format("no secret named {}", Quote(name)), err);
  }
  return err;
}

}  // namespace

Error CheckSecretName(const std::string& name) { return CheckName(name, "secret name"); }

std::shared_ptr<SecretService> NewSecretService(std::shared_ptr<ports::SecretStorePort> store) {
  return std::make_shared<SecretService>(std::move(store));
}

Error SecretService::Set(const std::string& name, const ports::Secret& secret) {
  if (Error err = CheckSecretName(name)) return err;
  // Checked before the store is touched, so an incomplete credential never reaches it; the name
  // check comes first.
  if (secret.AccessKey.empty() || secret.SecretKey.empty()) {
    return Error::New("both an access key and a secret key are required");
  }
  if (!store_) return NoStore();
  return store_->Set(name, secret);
}

Result<ports::Secret> SecretService::Get(const std::string& name) {
  if (Error err = CheckSecretName(name)) return Fail(err);
  if (!store_) return Fail(NoStore());
  Result<ports::Secret> s = store_->Get(name);
  if (!s) return Fail(NotFoundAsNamed(s.error(), name));
  return s;
}

Error SecretService::Delete(const std::string& name) {
  if (Error err = CheckSecretName(name)) return err;
  if (!store_) return NoStore();
  return NotFoundAsNamed(store_->Delete(name), name);
}

Result<std::vector<std::string>> SecretService::List() {
  if (!store_) return Fail(NoStore());
  return store_->List();
}

}  // namespace velkor::commands
