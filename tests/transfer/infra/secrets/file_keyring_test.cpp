// The secret store over the file keyring: item format on disk, file names,
// permissions, the password rules and the not-found sentinel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/temp_dir.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/infra/secrets/jwe.hpp"
#include "transfer/infra/secrets/keyring.hpp"
#include "transfer/infra/secrets/store.hpp"

namespace velkor::secrets {
namespace {

namespace fsys = std::filesystem;

// Each store access is expected to report this text when neither VELKOR_KEYRING_PASSWORD nor a
// terminal supplies a password. The checks search for it with find, because the store puts its own
// context in front of it.
constexpr char kLocked[] = "keyring is locked: set VELKOR_KEYRING_PASSWORD or run interactively";

// Test double for the terminal adapter. IsTerminal reports the fixed tty flag. ReadPassword
// records every prompt in `prompts` and returns the fixed answer, so tests can count prompts and
// check their exact wording.
class FakeTerminal : public platform::term::Adapter {
 public:
  explicit FakeTerminal(bool tty, std::string answer = "")
      : tty_(tty), answer_(std::move(answer)) {}
  bool IsTerminal() override { return tty_; }
  Result<std::string> ReadPassword(const std::string& prompt) override {
    prompts.push_back(prompt);
    return answer_;
  }
  std::vector<std::string> prompts;

 private:
  bool tty_;
  std::string answer_;
};

// Sets or clears VELKOR_KEYRING_PASSWORD for one test and restores it.
class PasswordEnv {
 public:
  // The current value is saved before anything changes so the destructor can put it back. A null
  // value removes the variable instead of setting it.
  explicit PasswordEnv(const char* value) {
    if (const char* old = std::getenv("VELKOR_KEYRING_PASSWORD")) old_ = old;
    if (value != nullptr) {
      ::setenv("VELKOR_KEYRING_PASSWORD", value, 1);
    } else {
      ::unsetenv("VELKOR_KEYRING_PASSWORD");
    }
  }
  // Restores the saved value, or removes the variable if it was unset at construction, so later
  // tests see the environment as it was.
  ~PasswordEnv() {
    if (old_) {
      ::setenv("VELKOR_KEYRING_PASSWORD", old_->c_str(), 1);
    } else {
      ::unsetenv("VELKOR_KEYRING_PASSWORD");
    }
  }

 private:
  // Empty when VELKOR_KEYRING_PASSWORD was unset at construction.
  std::optional<std::string> old_;
};

// Opens a store with only the "file" backend over a fresh temp home. The password callback counts
// its calls in `asked` and returns `password`. A test can change `password` and call Open again to
// get a second store over the same folder.
struct FileStore {
  testing::TempDir home;
  int asked = 0;
  std::string password = "pw-1";
  std::shared_ptr<ports::SecretStorePort> store;

  FileStore() { store = Open(); }
  std::shared_ptr<ports::SecretStorePort> Open() {
    // The callback captures `this`, so this object must outlive every store it opens.
    auto s = newStore(home.str(), {"file"}, [this](const std::string&) -> Result<std::string> {
      ++asked;
      return password;
    });
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }
  fsys::path Dir() const { return home.path() / "secrets"; }
  // Sorted so comparisons do not depend on the order of directory iteration.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(Dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(KeyringFileStore, StoresOnePrivateEncryptedItemPerSecret) {
  FileStore f;
  ports::Secret in{"AKIA123", "very-secret-key", ""};
  // Set returns an Error that converts to false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(f.store->Set("prod", in));
  Result<ports::Secret> out = f.store->Get("prod");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->AccessKey, "AKIA123");
  EXPECT_EQ(out->SecretKey, "very-secret-key");
  EXPECT_EQ(out->SessionToken, "");

  // Nothing else in the folder: the temp file was renamed into place.
  ASSERT_EQ(f.Files(), std::vector<std::string>{"prod"});
  // The folder must be 0700 and the item 0600. Masking with 0777 drops the file-type bits from
  // st_mode before the comparison.
  struct stat st;
  ASSERT_EQ(::stat(f.Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((f.Dir() / "prod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file holds a JWE token, so the secret key must not appear in it. Decrypting with "pw-1"
  // yields the item JSON, whose Data field is base64 of the credential JSON.
  std::string token = f.home.Read("secrets/prod");
  EXPECT_EQ(token.find("very-secret-key"), std::string::npos);
  Result<std::string> plain = DecryptJWE(token, "pw-1");
  ASSERT_TRUE(plain) << plain.error().Text();
  nlohmann::json item = nlohmann::json::parse(*plain);
  EXPECT_EQ(item["Key"], "prod");
  EXPECT_EQ(item["Label"], "velkor-sync:prod");
  EXPECT_EQ(item["Description"], "velkor S3 credentials");
  std::string data;
  ASSERT_TRUE(DecodeBase64(item["Data"].get<std::string>(), false, data));
  // All three fields are written in this order, and an empty session token is kept as "" rather
  // than dropped.
  EXPECT_EQ(data, R"({"AccessKey":"AKIA123","SecretKey":"very-secret-key","SessionToken":""})");

  // A second Set replaces the item; the password was asked once in all.
  ASSERT_FALSE(f.store->Set("prod", {"AK2", "SK2", "TOKEN"}));
  out = f.store->Get("prod");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->SessionToken, "TOKEN");
  // Two Sets and two Gets on one store cost a single password request, so the password is kept
  // after the first access.
  EXPECT_EQ(f.asked, 1);
}

TEST(KeyringFileStore, EncodesNamesIntoFileNamesAndListsThemBack) {
  FileStore f;
  for (const char* name : {"b/x%y", "a", "100%"}) {
    ASSERT_FALSE(f.store->Set(name, {"AK", "SK", ""})) << name;
  }
  // "/" becomes %2F and "%" becomes %25, so "b/x%y" maps to "b%2Fx%25y" and "100%" to "100%25";
  // plain names stay as they are.
  EXPECT_EQ(f.Files(), (std::vector<std::string>{"100%25", "a", "b%2Fx%25y"}));
  // Files that no key encodes to (a leftover temp file, a stray name) and
  // folders are not items.
  f.home.Write("secrets/%tmp-abc123", "junk");
  // Neither "%tm" nor "%zz" is a valid two-hex-digit escape. List must skip both files and the
  // subfolder, then return only the three decoded names.
  f.home.Write("secrets/bad%zz", "junk");
  fsys::create_directory(f.Dir() / "sub");
  Result<std::vector<std::string>> names = f.store->List();
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"100%", "a", "b/x%y"}));
  // Get on a name with "/" and "%" finds its encoded file.
  Result<ports::Secret> got = f.store->Get("b/x%y");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AccessKey, "AK");
}

TEST(KeyringFileStore, MissingSecretsAreTheNotFoundSentinel) {
  FileStore f;
  Result<ports::Secret> got = f.store->Get("never");
  ASSERT_FALSE(got);
  // Is matches the not-found sentinel itself, not the message text. Get and Delete both return it
  // for an absent name.
  EXPECT_TRUE(Is(got.error(), ports::ErrSecretNotFound()));
  EXPECT_TRUE(Is(f.store->Delete("never"), ports::ErrSecretNotFound()));

  ASSERT_FALSE(f.store->Set("once", {"AK", "SK", ""}));
  ASSERT_FALSE(f.store->Delete("once"));
  EXPECT_TRUE(f.Files().empty());
  // Once the file is gone, a second Delete reports not-found again.
  EXPECT_TRUE(Is(f.store->Delete("once"), ports::ErrSecretNotFound()));
}

TEST(KeyringFileStore, RefusesBadInputBeforeWriting) {
  FileStore f;
  Error err = f.store->Set("", {"AK", "SK", ""});
  EXPECT_EQ(err.Text(), "secret ref is required");
  // The empty name is rejected before the password callback can run.
  EXPECT_EQ(f.asked, 0);  // the keyring was not touched

  // These bytes are not valid UTF-8, so encoding the credential as JSON fails. The error names the
  // secret.
  err = f.store->Set("bad", {"AK", std::string("\xff\xfe", 2), ""});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("encode secret \"bad\": ")) << err.Text();

  // "." and ".." would name the folder and the home itself.
  for (const char* name : {".", ".."}) {
    err = f.store->Set(name, {"AK", "SK", ""});
    ASSERT_TRUE(err) << name;
    // Both names fail at the write step, and the check below shows no file appeared and the folder
    // is still a directory.
    EXPECT_TRUE(err.Text().starts_with("store secret ")) << err.Text();
  }
  EXPECT_TRUE(f.Files().empty());
  EXPECT_TRUE(fsys::is_directory(f.Dir()));
}

TEST(KeyringFileStore, ReadFailuresNeverShowThePasswordOrTheSecret) {
  FileStore f;
  ASSERT_FALSE(f.store->Set("prod", {"AK", "SECRET-VALUE", ""}));
  f.password = "other-password";
  // Reopens over the same folder with a different password. Get must fail with a read error that
  // is not the not-found sentinel and that quotes neither the password nor the stored secret key.
  auto other = f.Open();
  Result<ports::Secret> got = other->Get("prod");
  ASSERT_FALSE(got);
  EXPECT_FALSE(Is(got.error(), ports::ErrSecretNotFound()));
  EXPECT_TRUE(got.error().Text().starts_with("read secret \"prod\": ")) << got.error().Text();
  EXPECT_EQ(got.error().Text().find("other-password"), std::string::npos);
  EXPECT_EQ(got.error().Text().find("SECRET-VALUE"), std::string::npos);

  // Data that is not a credential fails to decode, naming the secret.
  auto ring = OpenFileKeyring({{},
                               "velkor-sync",
                               "",
                               false,
                               f.Dir().string(),
                               [](const std::string&) -> Result<std::string> { return "pw-1"; }});
  ASSERT_TRUE(ring);
  // Writes, straight through the file keyring with the same password, an item for "odd" holding
  // the JSON array "[1,2]" instead of a credential object. Reading it through the store then fails
  // at decoding.
  ASSERT_FALSE((*ring)->Set({"odd", "[1,2]", "velkor-sync:odd", ""}));
  got = f.store->Get("odd");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("decode secret \"odd\": ")) << got.error().Text();
}

TEST(KeyringFileStore, PasswordComesFromTheEnvironmentOrATerminalPrompt) {
  testing::TempDir home;
  {
    // No variable and no terminal: every access fails, naming the variable.
    PasswordEnv env(nullptr);
    auto term = std::make_shared<FakeTerminal>(false);
    auto store = newStore(home.str(), {"file"}, passwordFromEnvOrPrompt(term));
    ASSERT_TRUE(store);
    // Collects the error of Set, Get, Delete and List in turn. Each must carry kLocked, and the
    // non-terminal adapter is never prompted.
    Error errs[] = {(*store)->Set("a", {"AK", "SK", ""}), (*store)->Get("a").error(),
                    (*store)->Delete("a"), (*store)->List().error()};
    for (const Error& err : errs) {
      EXPECT_NE(err.Text().find(kLocked), std::string::npos) << err.Text();
    }
    EXPECT_TRUE(term->prompts.empty());
  }
  {
    // A terminal is asked once, with the folder in the prompt.
    PasswordEnv env("");
    // With the variable set to "" and a terminal present, Set and Get share a single prompt. The
    // prompt quotes the keyring folder and ends with a space.
    auto term = std::make_shared<FakeTerminal>(true, "typed-pw");
    auto store = newStore(home.str(), {"file"}, passwordFromEnvOrPrompt(term));
    ASSERT_TRUE(store);
    ASSERT_FALSE((*store)->Set("a", {"AK", "SK", ""}));
    ASSERT_TRUE((*store)->Get("a"));
    ASSERT_EQ(term->prompts.size(), 1u);
    EXPECT_EQ(term->prompts[0],
              "Enter passphrase to unlock \"" + (home.path() / "secrets").string() + "\" ");
  }
  {
    // The variable wins over the terminal, and is used as it is.
    PasswordEnv env(" typed-pw");
    // The leading space is kept, so this password differs from the "typed-pw" that encrypted "a",
    // and Get fails. The terminal is never asked while the variable is set.
    auto term = std::make_shared<FakeTerminal>(true, "typed-pw");
    auto store = newStore(home.str(), {"file"}, passwordFromEnvOrPrompt(term));
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->Get("a"));  // " typed-pw" is another password
    EXPECT_TRUE(term->prompts.empty());
  }
}

}  // namespace
}  // namespace velkor::secrets
