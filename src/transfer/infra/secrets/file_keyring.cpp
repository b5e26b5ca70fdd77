// The "file" backend: one JWE-encrypted file per item in a private folder.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/quote.hpp"
#include "transfer/infra/appdir/files.hpp"
#include "transfer/infra/secrets/jwe.hpp"
#include "transfer/infra/secrets/keyring.hpp"

namespace velkor::secrets {

namespace {

using appdir::OsError;

// Item keys become file names with "%" and "/" percent-encoded, so every key
// stays one name inside the folder.
std::string EncodeName(std::string_view key) {
  // Example: "a/b%c" becomes "a%2Fb%25c". Because "%" itself is escaped, each file name decodes to
  // exactly one key.
  std::string out;
  for (char c : key) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

// The key of a file name; nothing for names that EncodeName never makes
// (temp files among them).
std::optional<std::string> DecodeName(std::string_view name) {
  // Only the uppercase escapes that EncodeName writes are accepted. "%2f", a trailing "%" and a
  // name such as "%tmp-..." all give nothing. Example: "a%2Fb%25c" decodes back to "a/b%c".
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out += name[i];
      continue;
    }
    std::string_view esc = name.substr(i + 1, 2);
    if (esc == "25") {
      out += '%';
    } else if (esc == "2F") {
      out += '/';
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return out;
}

// "." and ".." would name the folder or its parent, and NUL cannot be in a
// file name at all.
Error CheckKey(std::string_view key) {
  // EncodeName leaves "." and ".." unchanged, so they have to be refused here.
  if (key.empty() || key == "." || key == ".." || key.find('\0') != std::string_view::npos) {
    return Error::New(fmt::format("invalid item key {}", Quote(key)));
  }
  return {};
}

std::string EncodeItem(const Item& item) {
  nlohmann::ordered_json j = {{"Key", item.Key},
                              {"Data", EncodeBase64(item.Data, false)},
                              {"Label", item.Label},
                              {"Description", item.Description}};
  // The output is compact, with fields in the order Key, Data, Label, Description. Invalid UTF-8
  // in a string is replaced instead of throwing, so such text does not come back unchanged.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Item> DecodeItem(std::string_view text) {
  // With exceptions off, a parse failure gives a discarded value, which is not an object and so
  // fails the next check.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail(Error::New("decode item: not a JSON object"));
  Item item;
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    // A missing or null field keeps its empty default; only a value that is not a string is an
    // error.
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string data;
  if (!str("Key", item.Key) || !str("Data", data) || !str("Label", item.Label) ||
      !str("Description", item.Description) || !DecodeBase64(data, false, item.Data)) {
    return Fail(Error::New("decode item: unexpected field types"));
  }
  return item;
}

class FileKeyring : public Keyring {
 public:
  FileKeyring(std::string dir, PasswordFunc password)
      : dir_(std::move(dir)), password_func_(std::move(password)) {}

  Result<Item> Get(const std::string& key) override {
    if (Error err = CheckKey(key)) return Fail(err);
    // The passphrase is asked for before the file is read, so even a missing item triggers the
    // prompt on first use.
    Result<std::string> pw = Password();
    if (!pw) return Fail(pw.error());
    bool missing = false;
    Result<std::string> token = appdir::ReadFile(Path(key), &missing);
    if (!token) return Fail(token.error());
    // The error wraps ErrKeyNotFound so callers can tell a missing item from other read errors,
    // while its text still reads like an OS open error.
    if (missing) {
      return Fail(Error::WithCause(OsError("open", Path(key), ENOENT).Text(), ErrKeyNotFound()));
    }
    Result<std::string> plain = DecryptJWE(*token, *pw);
    // A wrong passphrase or a damaged file fails here, and the cached passphrase is kept either
    // way.
    if (!plain) return Fail(Wrap(plain.error(), "decrypt " + Path(key)));
    return DecodeItem(*plain);
  }

  Error Set(const Item& item) override {
    if (Error err = CheckKey(item.Key)) return err;
    Result<std::string> pw = Password();
    if (!pw) return pw.error();
    Result<std::string> token = EncryptJWE(EncodeItem(item), *pw);
    if (!token) return Wrap(token.error(), "encrypt item");
    // "%tmp-" is no encoded key, so a leftover never lists as an item.
    return appdir::WriteFileAtomic(Path(item.Key), *token, "%tmp-XXXXXX", 0);
  }

  Error Remove(const std::string& key) override {
    if (Error err = CheckKey(key)) return err;
    // Removing needs the passphrase too, although the file is unlinked without being decrypted.
    Result<std::string> pw = Password();
    if (!pw) return pw.error();
    std::string p = Path(key);
    if (::unlink(p.c_str()) != 0) {
      int e = errno;
      Error err = OsError("remove", p, e);
      // Only ENOENT maps to ErrKeyNotFound; any other errno returns the plain OS error.
      if (e == ENOENT) return Error::WithCause(err.Text(), ErrKeyNotFound());
      return err;
    }
    return {};
  }

  Result<std::vector<std::string>> Keys() override {
    Result<std::string> pw = Password();
    if (!pw) return Fail(pw.error());
    bool missing = false;
    Result<std::vector<std::string>> names = appdir::ListFiles(dir_, &missing);
    if (!names) return Fail(names.error());
    // A missing folder is an error here, not an empty list.
    if (missing) return Fail(OsError("open", dir_, ENOENT));
    std::vector<std::string> keys;
    for (const std::string& file : *names) {
      // Names that DecodeName rejects, such as leftover temp files, are skipped. Files are not
      // opened, so a listed key may still fail to decrypt.
      if (std::optional<std::string> key = DecodeName(file)) keys.push_back(std::move(*key));
    }
    return keys;
  }

 private:
  std::string Path(const std::string& key) const { return dir_ + "/" + EncodeName(key); }

  // Asked once, at the first access, and kept for the life of the keyring;
  // a failed ask is asked again next time.
  Result<std::string> Password() {
    // A cached value, even an empty string, is returned without asking again.
    if (password_) return *password_;
    Result<std::string> pw =
        password_func_(fmt::format("Enter passphrase to unlock {}", Quote(dir_)));
    if (!pw) return Fail(pw.error());
    // Only a successful answer is stored. The prompt names the item folder.
    password_ = std::move(*pw);
    return *password_;
  }

  std::string dir_;
  PasswordFunc password_func_;
  std::optional<std::string> password_;
};

}  // namespace

// Both settings must be present before the folder is created. The keyring keeps no open files, so
// each call goes to disk.
Result<std::shared_ptr<Keyring>> OpenFileKeyring(const KeyringConfig& cfg) {
  if (cfg.FileDir.empty()) return Fail(Error::New("file backend folder is required"));
  if (!cfg.FilePasswordFunc) return Fail(Error::New("file backend password function is required"));
  if (Error err = appdir::MkdirAll(cfg.FileDir)) return Fail(err);
  return std::make_shared<FileKeyring>(cfg.FileDir, cfg.FilePasswordFunc);
}

}  // namespace velkor::secrets
