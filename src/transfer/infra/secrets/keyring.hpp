// The operating system's credential store, reduced to what the secret store
// needs: items under one service name, reached through one of four backends
// ("keychain", "wincred", "secret-service", "file"). On Linux only
// "secret-service" (libsecret over D-Bus) and "file" (JWE-encrypted files,
// one per item, mode 0600) exist; the other two are never available here.
//
// Thread-safety: a Keyring is used from one task at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velkor::secrets {

inline constexpr std::string_view kBackendKeychain = "keychain";
inline constexpr std::string_view kBackendWinCred = "wincred";
inline constexpr std::string_view kBackendSecretService = "secret-service";
inline constexpr std::string_view kBackendFile = "file";

struct Item {
  std::string Key;
  std::string Data;
  std::string Label;
  std::string Description;
};

// The backend's "no such item". Get and Remove of a missing key wrap it.
const Error& ErrKeyNotFound();

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual Result<Item> Get(const std::string& key) = 0;
  virtual Error Set(const Item& item) = 0;
  virtual Error Remove(const std::string& key) = 0;
  virtual Result<std::vector<std::string>> Keys() = 0;
};

// Asked for the file backend's password, with the prompt text to show.
using PasswordFunc = std::function<Result<std::string>(const std::string& prompt)>;

struct KeyringConfig {
  std::vector<std::string> AllowedBackends;  // in order of preference
  std::string ServiceName;
  std::string KeychainName;
  bool KeychainTrustApplication = false;
  std::string FileDir;
  PasswordFunc FilePasswordFunc;
};

// The first allowed backend that exists here and opens. None: an error that
// names each one tried.
Result<std::shared_ptr<Keyring>> OpenKeyring(const KeyringConfig& cfg);

// The backends themselves, for callers that want one in particular.
Result<std::shared_ptr<Keyring>> OpenSecretService(const KeyringConfig& cfg);
Result<std::shared_ptr<Keyring>> OpenFileKeyring(const KeyringConfig& cfg);

}  // namespace velkor::secrets
