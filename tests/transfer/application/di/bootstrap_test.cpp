/*
 * Tests the bootstrap layer that turns endpoint and output settings into wired commands: keyring
 * credential resolution through a counting opener, source and sink refusals, choice of hook
 * adapter, endpoint labels, observability with the dashboard factory swapped out, and whole
 * Bootstrap runs over temporary folders. The secret tests use an in-memory store. The
 * observability fixture replaces the global NewDashboard hook in SetUp and restores it in
 * TearDown, so later tests see the real one. The file keyring test sets its environment through
 * ScopedEnv.
 */
#include "transfer/application/di/bootstrap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/hook/command.hpp"
#include "transfer/infra/hook/composite.hpp"
#include "transfer/infra/hook/observer.hpp"
#include "transfer/infra/hook/webhook.hpp"
#include "transfer/infra/secrets/store.hpp"

namespace velkor::di {
namespace {

namespace stdfs = std::filesystem;

// Only the kind and root are set; every auth field keeps its default.
EndpointConfig Local(const std::string& root) {
  EndpointConfig e;
  e.Kind = kEndpointLocal;
  e.Root = root;
  return e;
}

// Host and bucket are fixed, non-empty values; only the auth mode and the secret reference vary
// between tests.
EndpointConfig S3(const std::string& auth, const std::string& ref = "") {
  EndpointConfig e;
  e.Kind = kEndpointS3;
  e.Endpoint = "127.0.0.1:1";
  e.Bucket = "b";
  e.AuthMode = auth;
  e.SecretRef = ref;
  return e;
}

// Unlike FakeSecretStore, Get returns the bare sentinel without wrapping, and gets counts only
// lookups.
class MapSecretStore : public ports::SecretStorePort {
 public:
  Error Delete(const std::string&) override { return Error(); }
  Result<ports::Secret> Get(const std::string& name) override {
    ++gets;
    auto it = secrets.find(name);
    if (it == secrets.end()) return Fail(ports::ErrSecretNotFound());
    return it->second;
  }
  Result<std::vector<std::string>> List() override { return std::vector<std::string>{}; }
  Error Set(const std::string& name, const ports::Secret& s) override {
    secrets[name] = s;
    return Error();
  }
  std::map<std::string, ports::Secret> secrets;
  int gets = 0;
};

struct CountingOpener {
  std::shared_ptr<MapSecretStore> store = std::make_shared<MapSecretStore>();
  int opens = 0;
  SecretStoreOpener Func() {
    // The lambda captures this, so it must not outlive the CountingOpener; each call bumps opens
    // and hands out the same store.
    return [this]() -> Result<std::shared_ptr<ports::SecretStorePort>> {
      ++opens;
      return std::shared_ptr<ports::SecretStorePort>(store);
    };
  }
};

TEST(DiKeyringTest, OnlyKeyringEndpointsAreRewritten) {
  CountingOpener o;
  o.store->secrets["prod"] = {"AK", "SK", ""};
  EndpointConfig src = S3("keyring", "prod");
  EndpointConfig dst = S3("static");
  dst.AccessKey = "dak";
  // Only src is in keyring mode: its secret fills the access and secret keys and its mode becomes
  // static, so the next resolve has nothing left to do.
  ASSERT_FALSE(resolveEndpointSecrets(src, dst, o.Func()));
  EXPECT_EQ(o.opens, 1);
  EXPECT_EQ(src.AuthMode, "static");
  EXPECT_EQ(src.AccessKey, "AK");
  EXPECT_EQ(src.SecretKey, "SK");
  EXPECT_EQ(dst.AccessKey, "dak");

  // No endpoint in keyring mode: the keyring is not even opened.
  ASSERT_FALSE(resolveEndpointSecrets(src, dst, o.Func()));
  EXPECT_EQ(o.opens, 1);

  // A folder in keyring mode opens the keyring but keeps its mode.
  EndpointConfig local = Local("/x");
  local.AuthMode = "keyring";
  EndpointConfig other = S3("auto");
  // The folder's keyring mode opens the store, but no lookup is made, so gets stays at 1 from the
  // first resolve.
  ASSERT_FALSE(resolveEndpointSecrets(local, other, o.Func()));
  EXPECT_EQ(o.opens, 2);
  EXPECT_EQ(local.AuthMode, "keyring");
  EXPECT_EQ(o.store->gets, 1);
}

TEST(DiKeyringTest, Failures) {
  CountingOpener o;
  EndpointConfig src = S3("auto");
  EndpointConfig dst = S3("keyring");
  EXPECT_EQ(resolveEndpointSecrets(src, dst, o.Func()).Text(),
            "auth_mode keyring requires secret_ref");
  dst.SecretRef = "gone";
  Error err = resolveEndpointSecrets(src, dst, o.Func());
  // The store returns the sentinel unwrapped; resolve adds the secret name in front, and Is still
  // matches the sentinel.
  EXPECT_EQ(err.Text(), "resolve keyring secret \"gone\": not found");
  EXPECT_TRUE(Is(err, ports::ErrSecretNotFound()));
  auto broken = []() -> Result<std::shared_ptr<ports::SecretStorePort>> {
    return Fail(Error::New("locked"));
  };
  // src is in auto mode, so only dst triggers the opener, and the opener's failure is what comes
  // back.
  EXPECT_EQ(resolveEndpointSecrets(src, dst, broken).Text(), "open keyring: locked");
}

TEST(DiKeyringTest, FileKeyringInTheApplicationHome) {
  testing::TempDir home;
  testing::ScopedEnv vh("VELKOR_HOME", home.str());
  testing::ScopedEnv pw("VELKOR_KEYRING_PASSWORD", "test-password");
  // With the session bus address unset and a keyring password given, the test expects
  // newSecretStore to work under the temporary home.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto store = newSecretStore();
  ASSERT_TRUE(store) << store.error().Text();
  ASSERT_FALSE((*store)->Set("prod", {"AK", "SK", "TOK"}));
  EndpointConfig src = Local("/x");
  EndpointConfig dst = S3("keyring", "prod");
  // No opener is passed, so the default one must find the secret written just above, session token
  // included.
  ASSERT_FALSE(resolveEndpointSecrets(src, dst));
  EXPECT_EQ(dst.AccessKey + "/" + dst.SecretKey + "/" + dst.SessionToken, "AK/SK/TOK");
  EXPECT_EQ(dst.AuthMode, "static");
  auto service = NewSecretService();
  ASSERT_TRUE(service) << service.error().Text();
}

TEST(DiEndpointsTest, BuildRefusals) {
  struct Case {
    EndpointConfig ep;
    const char* source_error;
    const char* sink_error;
  } cases[] = {
      {[] {
         // Each immediately invoked lambda builds one broken endpoint; the source and sink
         // builders must report the same fault, each with its own prefix.
         auto e = S3("static");
         e.Endpoint = "";
         return e;
       }(),
       "s3 source requires an endpoint", "s3 sink requires an endpoint"},
      {[] {
         auto e = S3("static");
         e.Bucket = "";
         return e;
       }(),
       "s3 source requires a bucket", "s3 sink requires a bucket"},
      {Local(""), "local source requires a root path", "local sink requires a root path"},
      {[] {
         EndpointConfig e;
         e.Kind = "gcs";
         return e;
       }(),
       "unsupported source kind \"gcs\"", "unsupported sink kind \"gcs\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildSource(c.ep).error().Text(), c.source_error);
    EXPECT_EQ(buildSink(c.ep).error().Text(), c.sink_error);
  }
  // A keyring endpoint that was never resolved fails in the credential set-up.
  EXPECT_FALSE(buildSource(S3("keyring", "x")));
}

TEST(DiHooksTest, AdapterPerConfiguration) {
  BootstrapConfig cfg;
  // With no notify URLs and no on-key command there are no hooks at all.
  EXPECT_EQ(buildHooks(cfg), nullptr);
  cfg.Notify = {"https://hooks.example.invalid/x"};
  EXPECT_NE(std::dynamic_pointer_cast<hook::WebhookAdapter>(buildHooks(cfg)), nullptr);
  // Notify plus OnKey gives a composite adapter, and OnKey alone gives the command adapter.
  cfg.OnKey = "true";
  EXPECT_NE(std::dynamic_pointer_cast<hook::CompositeAdapter>(buildHooks(cfg)), nullptr);
  cfg.Notify.clear();
  EXPECT_NE(std::dynamic_pointer_cast<hook::CommandAdapter>(buildHooks(cfg)), nullptr);
}

TEST(DiEndpointsTest, Labels) {
  // An unknown kind such as gcs comes back upper-cased, and an empty kind shows a question mark.
  EXPECT_EQ(endpointLabel("s3"), "S3");
  EXPECT_EQ(endpointLabel("local"), "FS");
  EXPECT_EQ(endpointLabel("gcs"), "GCS");
  EXPECT_EQ(endpointLabel(""), "?");
}

// A dashboard stand-in that records what it was built with and receives.
class RecordingLogger : public observ::Logger {
 public:
  Error Append(const std::string&, const ports::Payload& p) override {
    types.push_back(p.value("type", ""));
    return Error();
  }
  bool IsNoop() const override { return false; }
  std::vector<std::string> types;
};

// Each build through the replaced factory records its settings, and the stop function it returns
// counts calls, so no real dashboard is drawn.
class DiObservabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = NewDashboard;
    NewDashboard = [this](const DashboardSettings& s) -> Result<Dashboard> {
      settings_.push_back(s);
      return Dashboard{logger_, [this] { ++stops_; }, nullptr};
    };
  }
  void TearDown() override { NewDashboard = saved_; }

  std::function<Result<Dashboard>(const DashboardSettings&)> saved_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::vector<DashboardSettings> settings_;
  int stops_ = 0;
  testing::TempDir tmp_;
};

TEST_F(DiObservabilityTest, DashboardGetsEventsAfterTheFileLog) {
  // The UI output flag makes the factory run, and the parallel count and sync tag arrive unchanged
  // in its settings.
  auto obs = buildObservability(tmp_.str() + "/logs", kOutputUI | kOutputAlways, "en-US", 3,
                                Context::Background(), "S3 -> FS");
  ASSERT_TRUE(obs) << obs.error().Text();
  ASSERT_EQ(settings_.size(), 1u);
  EXPECT_EQ(settings_[0].Parallel, 3);
  EXPECT_EQ(settings_[0].SyncTag, "S3 -> FS");
  ASSERT_FALSE(obs->Metrics->LogEvent("r1", {{"type", "plan_started"}}));
  EXPECT_EQ(logger_->types, std::vector<std::string>{"plan_started"});
  // The event reaches the dashboard logger and is also written to the log folder as the run ID
  // plus .jsonl, here logs/r1.jsonl.
  EXPECT_TRUE(stdfs::exists(tmp_.path() / "logs" / "r1.jsonl"));
  ASSERT_TRUE(obs->ConsoleStop);
  obs->ConsoleStop();
  EXPECT_EQ(stops_, 1);
}

TEST_F(DiObservabilityTest, BriefAndSilentNeverBuildTheDashboard) {
  // Brief mode wins over the UI flag: no stop function is returned and the factory is never
  // called.
  auto brief = buildObservability("", kOutputBrief | kOutputUI | kOutputAlways, "en-US", 1,
                                  Context::Background(), "");
  ASSERT_TRUE(brief);
  EXPECT_FALSE(brief->ConsoleStop);
  auto silent = buildObservability(tmp_.str(), kOutputSilent | kOutputAlways, "", 1,
                                   Context::Background(), "");
  ASSERT_TRUE(silent);
  ASSERT_FALSE(silent->Metrics->LogEvent("r2", {{"type", "plan_started"}}));
  EXPECT_TRUE(stdfs::exists(tmp_.path() / "r2.jsonl"));  // the file log still runs
  EXPECT_TRUE(settings_.empty());
}

// The program's own dashboard is plugged in; it starts drawing only with its
// first event, so building and stopping it leaves the terminal alone.
TEST(DiDashboardTest, BuiltInDashboardIsPluggedIn) {
  // This test is outside the fixture, so the real dashboard factory runs.
  auto obs = buildObservability("", kOutputUI | kOutputAlways, "en-US", 1, Context::Background(),
                                "FS -> FS");
  ASSERT_TRUE(obs) << obs.error().Text();
  ASSERT_TRUE(obs->ConsoleStop);
  EXPECT_TRUE(obs->ConsoleModel);
  obs->ConsoleStop();
}

TEST(DiBootstrapTest, EmptyStatePathFailsBeforeAnythingIsOpened) {
  BootstrapConfig cfg;
  cfg.Source = Local("/nonexistent");
  // Only a source is set; the empty state path is the failure reported.
  auto r = Bootstrap(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "state path is required");
}

TEST(DiBootstrapTest, FailureAfterOpeningTheStore) {
  testing::TempDir tmp;
  BootstrapConfig cfg;
  cfg.StatePath = (tmp.path() / "state.db").string();
  cfg.Source = Local(tmp.str());
  cfg.Destination = S3("keyring");
  // The state path is valid here, so the failure comes from the keyring destination that lacks a
  // secret_ref.
  auto r = Bootstrap(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "auth_mode keyring requires secret_ref");
  BootstrapConfig bad = cfg;
  bad.Destination = Local("");
  // A copy of the same config with an empty destination root fails with the sink builder's
  // message.
  EXPECT_EQ(Bootstrap(bad).error().Text(), "local sink requires a root path");
}

TEST(DiBootstrapTest, WiresAFolderRun) {
  testing::TempDir tmp;
  stdfs::create_directories(tmp.path() / "src");
  BootstrapConfig cfg;
  cfg.StatePath = (tmp.path() / "state.db").string();
  cfg.Source = Local((tmp.path() / "src").string());
  cfg.Destination = Local((tmp.path() / "dst").string());
  cfg.OutputMode = kOutputSilent | kOutputAlways;
  // OnKey names a command, which makes the hooks a CommandAdapter and puts the per-object hook
  // observer in front of the sync command's observability.
  cfg.OnKey = "true";
  auto r = Bootstrap(cfg);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_NE(r->Commands.Sync, nullptr);
  EXPECT_NE(r->Store, nullptr);
  EXPECT_NE(r->Progress, nullptr);
  EXPECT_EQ(r->Commands.Sync->Progress, r->Progress);
  EXPECT_NE(std::dynamic_pointer_cast<hook::CommandAdapter>(r->Hooks), nullptr);
  // The per-object hook stands in front of the metrics.
  EXPECT_NE(std::dynamic_pointer_cast<hook::ObjectHookObserver>(r->Commands.Sync->Observ), nullptr);
  EXPECT_FALSE(r->ConsoleStop);
  EXPECT_TRUE(stdfs::exists(cfg.StatePath));
  // Close succeeds and clears Store; a second call does nothing, and a default BootstrapResult
  // with nothing opened also closes without error.
  EXPECT_FALSE(r->Close());
  EXPECT_FALSE(r->Close());  // once only
  EXPECT_EQ(r->Store, nullptr);

  BootstrapResult empty;
  EXPECT_FALSE(empty.Close());
}

}  // namespace
}  // namespace velkor::di
