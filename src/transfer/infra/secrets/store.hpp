// The secret store: named S3 credentials kept as items of the operating
// system's keyring under the service "velkor-sync". Each item's data is the
// credential as compact JSON {"AccessKey","SecretKey","SessionToken"}; its
// label is "velkor-sync:<name>". Names are checked for form by the secret
// service, not here.
//
// On Linux the Secret Service is used when the session bus reaches one, else
// the file keyring in "<home>/secrets", whose password comes from
// VELKOR_KEYRING_PASSWORD or, on a terminal, an echo-less prompt.
//
// Ownership: opened per command and held for the life of the process.
// Thread-safety: one task at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/term/term.hpp"
#include "transfer/domain/ports/secret.hpp"
#include "transfer/infra/secrets/keyring.hpp"

namespace velkor::secrets {

inline constexpr std::string_view kServiceName = "velkor-sync";
inline constexpr std::string_view kPasswordEnv = "VELKOR_KEYRING_PASSWORD";

// "keychain", "wincred", "secret-service", "file".
const std::vector<std::string>& defaultBackends();

// The file keyring's password: $VELKOR_KEYRING_PASSWORD when set and
// non-empty, else read without echo when standard input is a terminal, else
// "keyring is locked: ...". `terminal` null: the real terminal.
PasswordFunc passwordFromEnvOrPrompt(std::shared_ptr<platform::term::Adapter> terminal = nullptr);

class keyringStore : public ports::SecretStorePort {
 public:
  explicit keyringStore(std::shared_ptr<Keyring> ring) : ring_(std::move(ring)) {}

  Error Delete(const std::string& name) override;
  Result<ports::Secret> Get(const std::string& name) override;
  Result<std::vector<std::string>> List() override;
  Error Set(const std::string& name, const ports::Secret& secret) override;

 private:
  std::shared_ptr<Keyring> ring_;
};

// Opens the keyring with the first of `backends` that exists and opens.
// `password` null: passwordFromEnvOrPrompt().
Result<std::shared_ptr<ports::SecretStorePort>> newStore(const std::string& home,
                                                         const std::vector<std::string>& backends,
                                                         PasswordFunc password = nullptr);

// newStore(home, defaultBackends()); failure: "open keyring: ...".
Result<std::shared_ptr<ports::SecretStorePort>> NewKeyringStore(const std::string& home);

}  // namespace velkor::secrets
