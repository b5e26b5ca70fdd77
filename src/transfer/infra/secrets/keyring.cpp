/*
 * Picks a keyring backend from the caller's preference list. Each allowed name is tried in order
 * and the first that opens is returned; names without an implementation here are skipped.
 */
#include "transfer/infra/secrets/keyring.hpp"

#include <fmt/format.h>

namespace velkor::secrets {

const Error& ErrKeyNotFound() {
  // Leaked on purpose: sentinels live for the whole process.
  static const Error& e =
      *new Error(Error::New("The specified item could not be found in the keyring"));
  return e;
}

Result<std::shared_ptr<Keyring>> OpenKeyring(const KeyringConfig& cfg) {
  std::vector<Error> tried;
  // A name not matched below is skipped and is not recorded in `tried`.
  for (const std::string& backend : cfg.AllowedBackends) {
    Result<std::shared_ptr<Keyring>> ring;
    if (backend == kBackendSecretService) {
      ring = OpenSecretService(cfg);
    } else if (backend == kBackendFile) {
      ring = OpenFileKeyring(cfg);
    } else {
      // "keychain" and "wincred" exist only on macOS and Windows.
      continue;
    }
    if (ring) return ring;
    tried.push_back(Wrap(ring.error(), backend));
  }
  // An empty `tried` means no listed name, or an empty list, had a backend here; otherwise each
  // failure is joined into the message and kept as cause.
  if (tried.empty()) return Fail(Error::New("no keyring backend is available on this system"));
  std::string text = "no keyring backend could be opened";
  for (const Error& e : tried) text += "; " + e.Text();
  return Fail(Error::WithCause(text, Join(tried)));
}

}  // namespace velkor::secrets
