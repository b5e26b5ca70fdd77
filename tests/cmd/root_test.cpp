/*
 * Exercises the CommandTree from cmd/root: every test builds its own tree, points its output and
 * error streams at string buffers and runs one argument list. The checks cover the version line
 * reached by subcommand and by both flags, and the framework's rejection of unknown words and
 * wrong argument counts. They also cover the path, usage, short text and runnability of every
 * command, and the defaults held in rootOpts together with how GNU-style flags parse into them.
 * Options are read straight from the tree's fields, so each new tree starts from fresh defaults.
 */
#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "version/version.hpp"

namespace velkor::cmd {
namespace {

using platform::cli::Arguments;
using platform::cli::Command;

// One tree per test with its output captured.
struct TreeRun {
  CommandTree tree;
  std::ostringstream out, err;
  Error error;

  // The streams are redirected before execution so nothing reaches the process's real output.
  explicit TreeRun(const Arguments& args) {
    tree.rootCmd.SetOut(&out);
    tree.rootCmd.SetErr(&err);
    error = tree.Execute(args);
  }
};

TEST(CommandTreeTest, VersionCommandAndFlagPrintTheSameLine) {
  // The expected line is built from VersionText itself, which the next check pins to the raw
  // version followed by the build platform in parentheses.
  const std::string line = "velkor version " + VersionText() + "\n";
  EXPECT_EQ(VersionText(),
            std::string(version::rawVersion) + " (" + version::BuildPlatform() + ")");
  // The subcommand, the long flag and the short flag must all print the identical line with
  // nothing on the error stream.
  for (const Arguments& args : {Arguments{"version"}, Arguments{"--version"}, Arguments{"-v"}}) {
    TreeRun r(args);
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.out.str(), line);
    EXPECT_EQ(r.err.str(), "");
  }
}

TEST(CommandTreeTest, FrameworkRulesRejectBadWordsAndCounts) {
  struct Case {
    Arguments args;
    std::string error;
  } cases[] = {
      {{"version", "extra"}, "unknown command \"extra\" for \"velkor version\""},
      {{"version", "--lang", "en-US"}, "no flags are allowed for the version command"},
      {{"version", "--lang", "en-US", "extra"}, "no flags are allowed for the version command"},
      {{"secret", "set"}, "accepts 1 arg(s), received 0"},
      {{"secret", "set", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"secret", "get"}, "accepts 1 arg(s), received 0"},
      {{"secret", "rm", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"secret", "list", "x"}, "unknown command \"x\" for \"velkor secret list\""},
      {{"plan", "list", "objects"}, "accepts 1 arg(s), received 0"},
      {{"plan", "list", "objects", "all", "failed"}, "accepts 1 arg(s), received 2"},
      {{"plan", "objects"}, "unknown command \"objects\" for \"velkor plan\""},
      {{"completion"}, "unknown command \"completion\" for \"velkor\""},
      {{"schedule", "nope"}, "unknown command \"nope\" for \"velkor schedule\""},
  };
  // Every case fails before any command body runs, so the output stream stays empty; version with
  // both a flag and an extra word reports the flag rule, not the unknown word.
  for (const Case& c : cases) {
    TreeRun r(c.args);
    EXPECT_EQ(r.error.Text(), c.error);
    // Only the prefix is checked, so any text the framework prints after the error line does not
    // matter.
    EXPECT_TRUE(r.err.str().starts_with("Error: " + c.error + "\n")) << r.err.str();
    EXPECT_EQ(r.out.str(), "");
  }
}

// Group commands (root, plan, schedule, secret) are expected to be non-runnable, and sync shares
// the root's short text.
TEST(CommandTreeTest, EveryCommandHasItsPathUsageAndDescription) {
  CommandTree t;
  struct Case {
    Command* cmd;
    std::string path, use, short_text;
    bool runnable;
  } cases[] = {
      {&t.rootCmd, "velkor", "velkor", "Data sync between S3-compatible storage and local paths",
       false},
      {&t.syncCmd, "velkor sync", "sync", "Data sync between S3-compatible storage and local paths",
       true},
      {&t.planCmd, "velkor plan", "plan", "Plan management commands", false},
      {&t.planListCmd, "velkor plan list", "list", "List all runs with their status", true},
      {&t.planListObjectsCmd, "velkor plan list objects",
       "objects <all|pending|running|finished|skipped|failed|excluded|status1+status2>",
       "List plan objects by status", true},
      {&t.planInspectCmd, "velkor plan inspect", "inspect", "Show plan summary from the database",
       true},
      {&t.planVerifyCmd, "velkor plan verify", "verify", "Verify checksums of a completed run",
       true},
      {&t.scheduleCmd, "velkor schedule", "schedule",
       "Manage recurring backups via the host OS scheduler", false},
      {&t.scheduleInstallCmd, "velkor schedule install", "install",
       "Install a recurring backup job", true},
      {&t.scheduleListCmd, "velkor schedule list", "list", "List installed scheduled jobs", true},
      {&t.scheduleStatusCmd, "velkor schedule status", "status",
       "Show the status of a scheduled job", true},
      {&t.scheduleRemoveCmd, "velkor schedule remove", "remove", "Remove a scheduled job", true},
      {&t.secretCmd, "velkor secret", "secret", "Store S3 credentials in the OS keyring", false},
      {&t.secretSetCmd, "velkor secret set", "set <name>",
       "Store a credential under a name (prompts when flags are omitted)", true},
      {&t.secretGetCmd, "velkor secret get", "get <name>",
       "Show stored credential metadata (--show to reveal values)", true},
      {&t.secretListCmd, "velkor secret list", "list", "List stored secret names (never values)",
       true},
      {&t.secretRmCmd, "velkor secret rm", "rm <name>", "Remove a stored secret", true},
      {&t.versionCmd, "velkor version", "version", "Print the velkor version", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cmd->CommandPath(), c.path);
    EXPECT_EQ(c.cmd->Use, c.use) << c.path;
    EXPECT_EQ(c.cmd->Short, c.short_text) << c.path;
    EXPECT_EQ(c.cmd->Runnable(), c.runnable) << c.path;
  }
  // The framework adds its help command when the tree first runs.
  EXPECT_EQ(t.rootCmd.Commands().size(), 5u);
  // The accepted run statuses form a set, so their order does not matter.
  EXPECT_EQ(t.validRunStatuses,
            (std::set<std::string>{"completed", "failed", "running", "planned", "pending"}));
}

// Defaults are read before any execution; then one sync command line overwrites a subset of them
// and the rest must stay put.
TEST(CommandTreeTest, SyncFlagsHaveTheirDefaultsAndGnuSyntax) {
  std::ostringstream err;
  CommandTree t;
  const RootOptions& o = t.rootOpts;
  EXPECT_EQ(o.Parallel, 4);
  EXPECT_EQ(o.PlanParallel, 8);
  EXPECT_EQ(o.BufferMultiplier, 4);
  EXPECT_EQ(o.ComparePolicy, "size,etag");
  // 64 * 1024 * 1024, that is 64 MiB.
  EXPECT_EQ(o.MultipartThreshold, 67108864);
  EXPECT_EQ(o.UnsupportedKeyAction, "skip");
  EXPECT_EQ(o.Retries, 3);
  EXPECT_EQ(o.RetryBackoff, std::chrono::seconds(1));
  EXPECT_EQ(o.VersionMode, "latest");
  EXPECT_EQ(o.StatePath, "./velkor-sync.state.db");
  EXPECT_EQ(o.StateDriver, "sqlite");
  EXPECT_EQ(o.DrainTimeout, 15);
  EXPECT_TRUE(o.Source.Secure);
  EXPECT_TRUE(o.Destination.Secure);
  EXPECT_EQ(o.Lang, "en-US");
  EXPECT_EQ(t.syncCmd.Flags().Lookup("destination-profile")->Usage,
            "AWS profile name for destination (used with --destination-auth profile)");

  // The execution result is discarded because only the parsed option values are asserted; the
  // error stream is redirected so its message stays out of the test log.
  t.rootCmd.SetErr(&err);
  (void)t.Execute({"sync", "-f", "c.yaml", "--source-secure=false", "--skip", "a,b", "--skip",
                   "re:^x", "--rps", "2.5", "--retry-backoff", "500ms", "--drain-timeout", "15"});
  // -f is the short form that fills ConfigPath.
  EXPECT_EQ(o.ConfigPath, "c.yaml");
  // The name=value form turns source security off and leaves the destination's setting untouched.
  EXPECT_FALSE(o.Source.Secure);
  EXPECT_TRUE(o.Destination.Secure);
  // A repeated --skip appends each value, and a comma inside one value is kept rather than split.
  EXPECT_EQ(o.Skip, (std::vector<std::string>{"a,b", "re:^x"}));
  EXPECT_EQ(o.RPS, 2.5);
  // The backoff takes a unit-suffixed duration, so 500ms replaces the one-second default.
  EXPECT_EQ(o.RetryBackoff, std::chrono::milliseconds(500));
  // Changed reports that the flag was given even though 15 equals its default, while an untouched
  // flag stays unchanged.
  EXPECT_TRUE(t.syncCmd.Flags().Changed("drain-timeout"));
  EXPECT_FALSE(t.syncCmd.Flags().Changed("parallel"));
}

}  // namespace
}  // namespace velkor::cmd
