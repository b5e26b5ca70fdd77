// The secret store over a real Secret Service (gnome-keyring-daemon on a
// private session bus), and the choice of backend as a fresh process makes it.
#include "transfer/infra/secrets/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/infra/secrets/keyring_daemon.hpp"

namespace velkor::secrets {
namespace {

namespace fsys = std::filesystem;

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon_ = testing::SharedKeyringDaemon(&why);
    if (daemon_ == nullptr) GTEST_SKIP() << why;
  }
  // What secret-tool (libsecret's own client) sees of the item.
  static std::string SecretTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProcess(argv);
    return r ? r->out + r->err : r.error().Text();
  }

  testing::KeyringDaemon* daemon_ = nullptr;
  testing::TempDir home_;
};

TEST_F(SecretServiceStore, StoresReadsListsAndRemovesItems) {
  auto opened = newStore(home_.str(), {"secret-service", "file"}, [](const std::string&) {
    ADD_FAILURE() << "the file keyring must not be opened";
    return Result<std::string>("x");
  });
  ASSERT_TRUE(opened) << opened.error().Text();
  auto store = *opened;

  ASSERT_FALSE(store->Set("ss-plain", {"AK1", "SK1", ""}));
  ASSERT_FALSE(store->Set("ss-token", {"AK2", "SK2", "TOK2"}));
  Result<ports::Secret> got = store->Get("ss-plain");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AccessKey, "AK1");
  EXPECT_EQ(got->SecretKey, "SK1");
  EXPECT_EQ(got->SessionToken, "");
  got = store->Get("ss-token");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->SessionToken, "TOK2");

  // The item as another client sees it: exact data, label, description.
  EXPECT_EQ(SecretTool({"lookup", "service", "velkor-sync", "key", "ss-plain"}),
            R"({"AccessKey":"AK1","SecretKey":"SK1","SessionToken":""})");
  std::string listing =
      SecretTool({"search", "--all", "service", "velkor-sync", "key", "ss-plain"});
  EXPECT_NE(listing.find("label = velkor-sync:ss-plain"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.description = velkor S3 credentials"), std::string::npos)
      << listing;

  // Setting again replaces the item rather than adding one.
  ASSERT_FALSE(store->Set("ss-plain", {"AK1b", "SK1b", ""}));
  got = store->Get("ss-plain");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessKey, "AK1b");

  Result<std::vector<std::string>> names = store->List();
  ASSERT_TRUE(names) << names.error().Text();
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::count(sorted.begin(), sorted.end(), "ss-plain"), 1);
  EXPECT_EQ(std::count(sorted.begin(), sorted.end(), "ss-token"), 1);

  ASSERT_FALSE(store->Delete("ss-plain"));
  got = store->Get("ss-plain");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ports::ErrSecretNotFound()));
  EXPECT_TRUE(Is(store->Delete("ss-plain"), ports::ErrSecretNotFound()));
  EXPECT_TRUE(Is(store->Get("ss-never").error(), ports::ErrSecretNotFound()));
  ASSERT_FALSE(store->Delete("ss-token"));

  // Nothing went to the file keyring.
  EXPECT_FALSE(fsys::exists(home_.path() / "secrets"));
}

// Run in a child process by the tests below (never on its own): opens the
// store with the default backends in a process whose bus and standard input
// the parent chose, and reports on standard output.
TEST(KeyringChildProcess, OpenWithDefaultBackends) {
  const char* home = std::getenv("VELKOR_KEYRING_TEST_HOME");
  if (home == nullptr) GTEST_SKIP() << "run by KeyringDefaultBackends only";
  auto store = NewKeyringStore(home);
  if (!store) {
    std::cout << "OPEN-ERROR " << store.error().Text() << "\n";
    return;
  }
  if (Error err = (*store)->Set("child", {"AK", "SK", ""})) {
    std::cout << "SET-ERROR " << err.Text() << "\n";
    return;
  }
  Result<std::vector<std::string>> names = (*store)->List();
  std::cout << (names && names->size() == 1 ? "LISTED " + names->front() : "LIST-FAILED") << "\n";
}

class KeyringDefaultBackends : public ::testing::Test {
 protected:
  // Runs the child test with no reachable session bus and stdin from a pipe.
  testing::ProcessResult RunChild(const std::string& password) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    auto r = testing::RunProcess(
        {self, "--gtest_filter=KeyringChildProcess.OpenWithDefaultBackends"}, "",
        {{"VELKOR_KEYRING_TEST_HOME", home_.str()},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.str() + "/no-bus"},
         {"DISPLAY", ""},
         {"VELKOR_KEYRING_PASSWORD", password}});
    EXPECT_TRUE(r);
    return r ? *r : testing::ProcessResult{};
  }
  testing::TempDir home_;
};

TEST_F(KeyringDefaultBackends, FallBackToTheFileKeyringWithoutASecretService) {
  testing::ProcessResult r = RunChild("child-pw");
  EXPECT_NE(r.out.find("LISTED child"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(fsys::exists(home_.path() / "secrets" / "child"));
  // The password never reaches the output.
  EXPECT_EQ((r.out + r.err).find("child-pw"), std::string::npos);
}

TEST_F(KeyringDefaultBackends, FileKeyringIsLockedWithoutPasswordOrTerminal) {
  testing::ProcessResult r = RunChild("");
  EXPECT_NE(r.out.find("SET-ERROR store secret \"child\": keyring is locked: set "
                       "VELKOR_KEYRING_PASSWORD or run interactively"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fsys::exists(home_.path() / "secrets" / "child"));
}

}  // namespace
}  // namespace velkor::secrets
