/*
 * Keeps named S3 credentials in a keyring. keyringStore turns each credential into a JSON item and
 * back, and maps the backend's not-found error to the port's. newStore fills a KeyringConfig from
 * the home directory and backend list, opens it through OpenKeyring and wraps the result. Errors
 * are prefixed with the operation and the quoted name, and keep the original as cause.
 */
#include "transfer/infra/secrets/store.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::secrets {

namespace {

constexpr std::string_view kItemDescription = "velkor S3 credentials";

// Backends report a missing item with ErrKeyNotFound as cause, so the test goes through Is.
bool isNotFound(const Error& err) { return Is(err, ErrKeyNotFound()); }

Result<std::string> encodeSecret(const ports::Secret& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["AccessKey"] = s.AccessKey;
  j["SecretKey"] = s.SecretKey;
  j["SessionToken"] = s.SessionToken;
  // The strict dump only detects invalid UTF-8 and its output is discarded; DumpJSON produces the
  // stored bytes.
  try {
    // Strict: a key that is not valid UTF-8 is refused, never stored altered.
    static_cast<void>(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
    // Same bytes as the HTML-safe form everywhere else.
    return DumpJSON(j);
  } catch (const nlohmann::json::exception&) {
    return Fail(Error::New("a credential value is not valid UTF-8"));
  }
}

// Keys match without regard to ASCII case and unknown members are ignored, so
// items written by hand still read.
Result<ports::Secret> decodeSecret(const std::string& data) {
  nlohmann::json j = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(Error::New("invalid JSON"));
  if (!j.is_object()) {
    return Fail(Error::New(fmt::format("cannot decode {} into a credential", j.type_name())));
  }
  ports::Secret s;
  // Example: {"accessKey":"A","SECRETKEY":"B","Region":"x"} yields AccessKey A and SecretKey B,
  // and Region is ignored. A null member is skipped, while a number fails. If two members differ
  // only in case, the later one in iteration order wins.
  for (const auto& [key, val] : j.items()) {
    std::string* field = nullptr;
    std::string k = ToLowerASCII(key);
    if (k == "accesskey") field = &s.AccessKey;
    if (k == "secretkey") field = &s.SecretKey;
    if (k == "sessiontoken") field = &s.SessionToken;
    if (field == nullptr || val.is_null()) continue;
    if (!val.is_string()) {
      return Fail(Error::New(fmt::format("cannot decode {} into field {}", val.type_name(), key)));
    }
    *field = val.get<std::string>();
  }
  return s;
}

}  // namespace

const std::vector<std::string>& defaultBackends() {
  static const std::vector<std::string> backends = {
      std::string(kBackendKeychain), std::string(kBackendWinCred),
      std::string(kBackendSecretService), std::string(kBackendFile)};
  return backends;
}

PasswordFunc passwordFromEnvOrPrompt(std::shared_ptr<platform::term::Adapter> terminal) {
  if (!terminal) terminal = std::make_shared<platform::term::AdapterImpl>();
  // The lambda holds the adapter by shared_ptr, and it reads the environment on each call rather
  // than once.
  return [terminal](const std::string& prompt) -> Result<std::string> {
    const char* env = std::getenv(std::string(kPasswordEnv).c_str());
    // An empty variable counts as unset.
    if (env != nullptr && *env != '\0') return std::string(env);
    if (!terminal->IsTerminal()) {
      return Fail(
          Error::New(fmt::format("keyring is locked: set {} or run interactively", kPasswordEnv)));
    }
    Result<std::string> line = terminal->ReadPassword(prompt + " ");
    if (!line) return Fail(Wrap(line.error(), "read keyring password"));
    return line;
  };
}

// A missing secret returns the port's ErrSecretNotFound itself, not a wrapped error.
Error keyringStore::Delete(const std::string& name) {
  if (Error err = ring_->Remove(name)) {
    if (isNotFound(err)) return ports::ErrSecretNotFound();
    return Error::WithCause(fmt::format("remove secret {}: {}", Quote(name), err.Text()), err);
  }
  return {};
}

Result<ports::Secret> keyringStore::Get(const std::string& name) {
  Result<Item> item = ring_->Get(name);
  if (!item) {
    if (isNotFound(item.error())) return Fail(ports::ErrSecretNotFound());
    return Fail(Error::WithCause(
        fmt::format("read secret {}: {}", Quote(name), item.error().Text()), item.error()));
  }
  // Only Data is decoded; the item's label and description are not used.
  Result<ports::Secret> s = decodeSecret(item->Data);
  if (!s) {
    return Fail(Error::WithCause(fmt::format("decode secret {}: {}", Quote(name), s.error().Text()),
                                 s.error()));
  }
  return s;
}

Result<std::vector<std::string>> keyringStore::List() {
  Result<std::vector<std::string>> keys = ring_->Keys();
  if (!keys) return Fail(Wrap(keys.error(), "list secrets"));
  return keys;
}

Error keyringStore::Set(const std::string& name, const ports::Secret& secret) {
  // An empty name is refused here; other names reach the keyring unchecked.
  if (name.empty()) return Error::New("secret ref is required");
  Result<std::string> data = encodeSecret(secret);
  if (!data) {
    return Error::WithCause(fmt::format("encode secret {}: {}", Quote(name), data.error().Text()),
                            data.error());
  }
  // Example: the name "prod" gets the label "velkor-sync:prod".
  Item item{name, std::move(*data), fmt::format("{}:{}", kServiceName, name),
            std::string(kItemDescription)};
  if (Error err = ring_->Set(item)) {
    return Error::WithCause(fmt::format("store secret {}: {}", Quote(name), err.Text()), err);
  }
  return {};
}

Result<std::shared_ptr<ports::SecretStorePort>> newStore(const std::string& home,
                                                         const std::vector<std::string>& backends,
                                                         PasswordFunc password) {
  KeyringConfig cfg;
  cfg.AllowedBackends = backends;
  cfg.ServiceName = std::string(kServiceName);
  cfg.KeychainName = std::string(kServiceName);
  cfg.KeychainTrustApplication = true;
  cfg.FileDir = home + "/secrets";
  // A null `password` falls back to the environment-or-terminal source.
  cfg.FilePasswordFunc = password ? std::move(password) : passwordFromEnvOrPrompt();
  Result<std::shared_ptr<Keyring>> ring = OpenKeyring(cfg);
  if (!ring) return Fail(Wrap(ring.error(), "open keyring"));
  return std::make_shared<keyringStore>(std::move(*ring));
}

Result<std::shared_ptr<ports::SecretStorePort>> NewKeyringStore(const std::string& home) {
  return newStore(home, defaultBackends());
}

}  // namespace velkor::secrets
