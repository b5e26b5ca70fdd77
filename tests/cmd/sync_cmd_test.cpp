/*
 * Checks the sync command's flag rules and the settings they produce, then runs whole sync
 * commands through the command tree against temporary folders. Prepare feeds flag pairs into a
 * fresh tree's sync flag set exactly as parsing would, then calls prepareSync with the root
 * options. If a value cannot be set, Prepare returns before any check runs. With adds extra flags
 * to the two endpoints, so each case lists only the flags it tests. The validation table is
 * ordered so that each row passes every earlier check, which makes its expected message the first
 * rule to fail.
 */
#include "cmd/sync_cmd.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.hpp"

namespace velkor::cmd {
namespace {

namespace stdfs = std::filesystem;

// Checks a sync command line as if typed: each pair is a flag given on the
// command line.
Result<syncSettings> Prepare(const std::vector<std::pair<std::string, std::string>>& flags) {
  // A new tree for each call keeps flags set by one case out of the next.
  CommandTree tree;
  for (const auto& [name, value] : flags) {
    // A value the flag set itself refuses is returned unchanged, and prepareSync is never reached.
    if (Error err = tree.syncCmd.Flags().Set(name, value)) return Fail(err);
  }
  return prepareSync(tree.rootOpts, tree.syncCmd);
}

using Flags = std::vector<std::pair<std::string, std::string>>;

// The smallest flag set that prepareSync accepts, as DefaultsReachTheRun shows.
const Flags kEndpoints = {{"source", "/src"}, {"destination", "/dst"}};

Flags With(Flags extra) {
  Flags f = kEndpoints;
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

// Rows prove the order of the checks. For example, parallel=0 together with plan-parallel=0
// reports only the parallel error; the next row drops parallel and so reaches the plan-parallel
// check.
TEST(CmdSyncValidationTest, ChecksInOrder) {
  // Gives an S3 source with its required endpoint and a folder destination; it is used below for
  // the allowed as-of case.
  const Flags s3_src = {
      {"source", "s3://b/p"}, {"source-endpoint", "127.0.0.1:9"}, {"destination", "/dst"}};
  struct Case {
    Flags flags;
    std::string error;
  } cases[] = {
      {{{"plan-only", "true"}}, "--source is required (set via CLI or config file)"},
      {{{"source", "/src"}}, "--destination is required (set via CLI or config file)"},
      {With({{"plan-only", "true"}, {"resume", "true"}}),
       "--plan-only cannot be combined with --resume"},
      {With({{"incremental", "true"}, {"resume", "true"}}),
       "--incremental cannot be combined with --resume (resume is resolved automatically)"},
      {With({{"incremental", "true"}, {"status-addr", ":8080"}, {"run-id", "  "}}),
       "--status-addr requires an explicit --run-id when combined with --incremental (the "
       "run-id is otherwise resolved from the state database during planning)"},
      {With({{"ui", "true"}, {"brief", "true"}}),
       "--ui, --silent, and --brief are mutually exclusive; specify only one"},
      {With({{"parallel", "0"}, {"plan-parallel", "0"}}), "--parallel must be greater than zero"},
      {With({{"plan-parallel", "0"}, {"buffer-multiplier", "0"}}),
       "--plan-parallel must be greater than zero"},
      {With({{"buffer-multiplier", "0"}, {"multipart-threshold", "0"}}),
       "--buffer-multiplier must be greater than zero"},
      {With({{"multipart-threshold", "-1"}}), "--multipart-threshold must be greater than zero"},
      {With({{"drain-timeout", "-1"}}), "--drain-timeout must be non-negative"},
      {With({{"drain-timeout", "15"}}), "--drain-timeout requires --status-addr"},
      {With({{"unsupported-key-action", "Skip"}}),
       "--unsupported-key-action must be one of: fail, skip, warn"},
      {With({{"resume", "true"}}), "--run-id is required when --resume is specified"},
      {With({{"skip", ".md5"}, {"resume", "true"}, {"run-id", "r1"}}),
       "--skip cannot be used with --resume"},
      {{{"source", "s3://b"}, {"destination", "/dst"}},
       "source endpoint \"s3://b\" requires flags: --source-endpoint"},
      {With({{"compare-policy", "size,crc"}}), "parse compare policy: "},
      {{{"source", "   "}, {"destination", "/dst"}}, "endpoint URI is required"},
      {With({{"version-mode", "LATEST"}}), "unknown --version-mode \"LATEST\""},
      {With({{"match", "(["}}), "invalid --match regexp: "},
      {With({{"version-mode", "all"}}),
       "destination does not support versioned transfers (--version-mode requires an "
       "S3-compatible destination)"},
      {With({{"version-mode", "asof:7d"}}),
       "--version-mode asof requires an S3 source (the filesystem has no object versions)"},
  };
  // Only a prefix is compared, so rows such as the compare-policy and regexp ones can give just
  // the fixed start of a message that goes on with parser detail.
  for (const Case& c : cases) {
    auto s = Prepare(c.flags);
    ASSERT_FALSE(s) << c.error;
    EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
  }
  // Each of the output flags alone is fine, and so is the default drain time.
  for (const char* out : {"ui", "silent", "brief"}) {
    EXPECT_TRUE(Prepare(With({{out, "true"}}))) << out;
  }
  // This passes because the run id is a real name: the table row with run-id "  " shows that a
  // blank-only id does not count as explicit.
  EXPECT_TRUE(Prepare(With({{"incremental", "true"}, {"status-addr", ":8080"}, {"run-id", "r1"}})));
  // As-of from S3 into a folder is allowed and forces the override.
  Flags asof = s3_src;
  asof.push_back({"version-mode", "asof:7d"});
  auto a = Prepare(asof);
  ASSERT_TRUE(a) << a.error().Text();
  // The source does not ask for override here, yet as-of into a folder sets it on the destination.
  EXPECT_TRUE(a->Bootstrap.Destination.Override);
  EXPECT_EQ(a->Options.VersionFilter->Mode, "asof");
}

TEST(CmdSyncValidationTest, DefaultsReachTheRun) {
  auto s = Prepare(kEndpoints);
  ASSERT_TRUE(s) << s.error().Text();
  const commands::SyncOptions& o = s->Options;
  // The default run id is "run-" followed by StartedAt in Unix nanoseconds; a start at 1700000000
  // seconds gives "run-1700000000000000000".
  EXPECT_EQ(o.RunID, fmt::format("run-{}", s->StartedAt.UnixNano()));
  EXPECT_EQ(o.Source, "/src");
  EXPECT_EQ(o.Destination, "/dst");
  EXPECT_EQ(o.Parallel, 4);
  EXPECT_EQ(o.PlanParallel, 8);
  EXPECT_EQ(o.BufferMultiplier, 4);
  EXPECT_EQ(o.MultipartThreshold, 67108864);
  EXPECT_EQ(o.UnsupportedKeyAction, "skip");
  EXPECT_EQ(o.MaxRetries, 3);
  EXPECT_EQ(o.RetryBaseDelay, std::chrono::seconds(1));
  EXPECT_FALSE(o.VersionFilter.has_value());
  EXPECT_EQ(o.MatchExpr, "");
  ASSERT_NE(o.Policy, nullptr);
  const di::BootstrapConfig& b = s->Bootstrap;
  EXPECT_EQ(b.StatePath, "./velkor-sync.state.db");
  EXPECT_EQ(b.StateDriver, "sqlite");
  // Output modes are compared as raw numbers; other flag combinations give other values below.
  EXPECT_EQ(b.OutputMode, 4);
  EXPECT_EQ(b.Source.Kind, "local");
  EXPECT_EQ(b.Source.Root, "/src");
  EXPECT_EQ(b.Lang, "en-US");
  EXPECT_EQ(s->StatusAddr, "");
}

// Every setting here comes from a flag, and the flags together pass all checks, since resume is
// paired with a run id and drain-timeout with status-addr.
TEST(CmdSyncValidationTest, SettingsFromFlags) {
  auto s = Prepare({{"source", "s3://b/p"},
                    {"source-endpoint", "127.0.0.1:9"},
                    {"source-secure", "false"},
                    {"skip-tags", "true"},
                    {"destination", "/dst"},
                    {"override", "true"},
                    {"run-id", "  r1 "},
                    {"resume", "true"},
                    {"silent", "true"},
                    {"match", "  ^a "},
                    {"on-key", "echo"},
                    {"notify", "https://h.invalid/a,b"},
                    {"status-addr", "127.0.0.1:0"},
                    {"drain-timeout", "0"}});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Options.RunID, "  r1 ");  // used as given
  // The match expression is trimmed, unlike the run id above.
  EXPECT_EQ(s->Options.MatchExpr, "^a");
  EXPECT_EQ(s->Bootstrap.OutputMode, 12);
  EXPECT_TRUE(s->Bootstrap.Source.SkipTags);
  EXPECT_FALSE(s->Bootstrap.Source.Secure);
  EXPECT_EQ(s->Bootstrap.Source.AuthMode, "auto");
  EXPECT_TRUE(s->Bootstrap.Destination.Override);
  EXPECT_TRUE(s->Bootstrap.Destination.Secure == false);  // ignored for a folder
  EXPECT_EQ(s->Bootstrap.OnKey, "echo");
  // A comma inside a notify value does not split it; the value stays a single entry.
  EXPECT_EQ(s->Bootstrap.Notify, std::vector<std::string>{"https://h.invalid/a,b"});
  // An explicit drain-timeout of 0 is accepted and gives a zero duration.
  EXPECT_EQ(s->DrainTimeout, Duration::zero());

  auto inc = Prepare(With({{"incremental", "true"}, {"brief", "true"}}));
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->Options.RunID, "");  // the use case resolves it
  EXPECT_EQ(inc->Bootstrap.OutputMode, 20);
  auto ui = Prepare(With({{"ui", "true"}}));
  EXPECT_EQ(ui->Bootstrap.OutputMode, 5);
}

// A configuration file can supply the endpoints. Its drain_timeout is a number of seconds, and
// --status-addr on the command line satisfies the drain rule.
TEST(CmdSyncValidationTest, ConfigurationFile) {
  testing::TempDir tmp;
  tmp.Write("ok.yaml",
            "source:\n  url: /from-file\ndestination:\n  url: /dst\nstatus:\n  drain_timeout: 5\n");
  auto s = Prepare({{"config", (tmp.path() / "ok.yaml").string()}, {"status-addr", ":0"}});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Options.Source, "/from-file");
  EXPECT_EQ(s->DrainTimeout, std::chrono::seconds(5));
  // A drain time from the file counts as given.
  auto drain = Prepare({{"config", (tmp.path() / "ok.yaml").string()}});
  ASSERT_FALSE(drain);
  EXPECT_EQ(drain.error().Text(), "--drain-timeout requires --status-addr");
  // A file that cannot be read fails with the "load config file: " prefix.
  auto missing = Prepare({{"config", (tmp.path() / "none.yaml").string()}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("load config file: ")) << missing.error().Text();
}

// A full copy between folders. Each hook appends its phase and status to a log, which shows the
// run order of the hooks.
TEST(CmdSyncRunTest, FolderRunThroughTheTree) {
  testing::TempDir tmp;
  tmp.Write("src/a.txt", "alpha");
  tmp.Write("src/d/b.txt", "beta");
  CommandTree tree;
  std::ostringstream out, err;
  tree.rootCmd.SetOut(&out);
  tree.rootCmd.SetErr(&err);
  const std::string marker = (tmp.path() / "hooks.log").string();
  Error e =
      tree.Execute({"sync", "--source", tmp.str() + "/src", "--destination", tmp.str() + "/dst",
                    "--state-path", tmp.str() + "/state.db", "--silent", "--run-id", "r1",
                    "--on-success", "echo \"$VELKOR_PHASE $VELKOR_STATUS\" >> " + marker,
                    "--on-finally", "echo \"$VELKOR_PHASE $VELKOR_STATUS\" >> " + marker});
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(tmp.Read("dst/a.txt"), "alpha");
  EXPECT_EQ(tmp.Read("dst/d/b.txt"), "beta");
  // The success hook runs before the finally hook, and both see the status "completed".
  EXPECT_EQ(tmp.Read("hooks.log"), "success completed\nfinally completed\n");
}

// A start hook that exits with status 3 stops the sync before anything is copied.
TEST(CmdSyncRunTest, FailingStartHookLeavesNoRun) {
  testing::TempDir tmp;
  tmp.Write("src/a.txt", "alpha");
  CommandTree tree;
  std::ostringstream out, err;
  tree.rootCmd.SetOut(&out);
  tree.rootCmd.SetErr(&err);
  Error e =
      tree.Execute({"sync", "--source", tmp.str() + "/src", "--destination", tmp.str() + "/dst",
                    "--state-path", tmp.str() + "/state.db", "--silent", "--on-start", "exit 3"});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Text().starts_with("pre-sync hook failed: ")) << e.Text();
  // No file reached the destination, so the failing hook stopped the run before any transfer.
  EXPECT_FALSE(stdfs::exists(tmp.path() / "dst" / "a.txt"));
  // Errors are printed without the usage text.
  EXPECT_EQ(err.str().find("Usage:"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace velkor::cmd
