// The schedule commands run through the command tree against the real cron
// and systemd backends, with fake crontab/systemctl first on PATH, a private
// application home and stand-ins for the host's folders.
#include "cmd/schedule_cmd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "cmd/tab_writer.hpp"
#include "transfer/infra/scheduler/runner.hpp"
#include "transfer/infra/scheduler/sched_env.hpp"

namespace velkor::cmd {
namespace {

namespace fs = std::filesystem;
using platform::cli::Arguments;
using scheduler::testenv::ReadAll;
using scheduler::testenv::SchedEnv;
using scheduler::testenv::ScopedEnv;

// Fake crontab: -l prints the saved table or fails like a user with no crontab, and - stores stdin
// as the table, both under the directory in $D.
constexpr const char* kFakeCrontab = R"(case "$1" in
  -l) if [ -f "$D/table" ]; then cat "$D/table"; exit 0; fi
      echo "no crontab for tester" >&2; exit 1 ;;
  -) cat > "$D/table" ;;
esac
)";

// $D/next holds the timer's next elapse (microseconds since the epoch).
constexpr const char* kFakeSystemctl = R"(case "$*" in
  *is-active*) echo active ;;
  *show*) if [ -f "$D/next" ]; then cat "$D/next"; else echo n/a; fi ;;
esac
exit 0
)";

// 2025-03-01 02:00:00 UTC.
constexpr int64_t kNextRunUnix = 1740794400;

// The running binary's path, which install records as the command to run; on a read error the
// error code is set and the result is empty.
std::string SelfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// Runs the process in `dir` for one scope.
class ScopedCwd {
 public:
  // The old directory is captured before switching and restored in the destructor, so relative
  // paths resolved inside the scope see dir.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Each test gets a fresh SchedEnv with fake crontab and systemctl and a config to schedule; TZ is
// forced to UTC so every next-run time prints in UTC.
class ScheduleCmdTest : public ::testing::Test {
 protected:
  // nightly.yaml names only a local source and destination, so install's config check passes
  // without credentials.
  void SetUp() override {
    env.Fake("crontab", kFakeCrontab);
    env.Fake("systemctl", kFakeSystemctl);
    env.Touch("nightly.yaml", "source:\n  url: /data\ndestination:\n  url: /backup\n");
  }

  // A host that runs systemd, whose timers report kNextRunUnix.
  void WithSystemd() {
    // Creating the systemd run directory is what makes auto choose systemd; the cron tests leave
    // it out and get cron.
    fs::create_directories(env.host.SystemdRunDir);
    // The fake systemctl reports microseconds, so the seconds value is multiplied by 1'000'000.
    env.Touch("next", std::to_string(kNextRunUnix * 1'000'000) + "\n");
  }

  struct Run {
    std::string out, err;
    Error error;
  };
  // A fresh tree per call keeps flag values from leaking between commands; only the registry and
  // files in env persist.
  Run Execute(const Arguments& args) {
    CommandTree tree;
    // Swaps the scheduler factory so backends run the fake binaries through a real process runner
    // and use the test's registry and host folders.
    tree.newScheduler = [this](std::string_view backend) {
      return scheduler::newSchedulerWith(backend, std::make_shared<scheduler::execRunner>(),
                                         env.Registry(), env.host);
    };
    std::ostringstream out, err;
    tree.rootCmd.SetOut(&out);
    tree.rootCmd.SetErr(&err);
    Error e = tree.Execute(args);
    return {out.str(), err.str(), e};
  }
  std::string Config() const { return (env.dir() / "nightly.yaml").string(); }
  // A failed registry read counts as an empty list here.
  std::vector<ports::ScheduledJob> Jobs() const {
    return env.Registry().List().value_or(std::vector<ports::ScheduledJob>{});
  }

  SchedEnv env;
  // Declared after env, so it is set after env is built and restored before env is torn down.
  ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(ScheduleCmdTest, InstallOnSystemdPrintsTheSummaryWithTheNextRun) {
  WithSystemd();
  Run r;
  {
    // The relative --config is resolved against this directory and stored as the absolute Config()
    // path; the old working directory is back before the assertions.
    ScopedCwd cwd(env.dir());
    r = Execute({"schedule", "install", "--name", "nightly", "--config", "./nightly.yaml",
                 "--daily-at", "02:00", "--extra-arg", "--parallel 8", "--extra-arg", "--brief"});
  }
  ASSERT_FALSE(r.error) << r.error.Text();
  // The Command line shows only sync --config with the absolute path; the extra arguments are
  // stored on the job but not echoed here.
  EXPECT_EQ(r.out,
            "✓ Scheduled job \"nightly\" installed\n"
            "  Backend:   systemd\n"
            "  Trigger:   daily at 02:00\n"
            "  Command:   " +
                SelfPath() + " sync --config " + Config() +
                "\n"
                "  Next run:  2025-03-01 02:00:00\n");
  EXPECT_EQ(r.err, "");

  std::vector<ports::ScheduledJob> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const ports::ScheduledJob& job = jobs[0];
  EXPECT_EQ(job.Name, "nightly");
  EXPECT_EQ(job.ConfigPath, Config());
  EXPECT_EQ(job.BinaryPath, SelfPath());
  EXPECT_EQ(job.Backend.String(), "systemd");  // "auto" is stored as what it chose
  EXPECT_FALSE(job.System);
  EXPECT_EQ(job.LogPath, "");
  EXPECT_EQ(job.ExtraArgs, (std::vector<std::string>{"--parallel 8", "--brief"}));
  // --daily-at 02:00 becomes minute 0, hour 2, every day.
  EXPECT_EQ(job.Schedule.Cron(), "0 2 * * *");
  EXPECT_FALSE(job.CreatedAt.IsZero());

  // The same host's listing and status show the timer's next run.
  Run list = Execute({"schedule", "list"});
  ASSERT_FALSE(list.error) << list.error.Text();
  // The config column is as wide as Config(), so the six-letter CONFIG header gets Config().size()
  // - 6 spaces before the two-space gap. The listing gives the next run to the minute, while
  // status gives seconds.
  EXPECT_EQ(list.out, "NAME     BACKEND  SCHEDULE   CONFIG" +
                          std::string(Config().size() - 6, ' ') +
                          "  NEXT RUN\n"
                          "nightly  systemd  0 2 * * *  " +
                          Config() + "  2025-03-01 02:00\n");
  Run status = Execute({"schedule", "status", "--name", "nightly"});
  ASSERT_FALSE(status.error) << status.error.Text();
  EXPECT_EQ(
      status.out,
      "Name:      nightly\nInstalled: true\nActive:    true\nNext run:  2025-03-01 02:00:00\n");
}

TEST_F(ScheduleCmdTest, InstallRefusesBadFlagsWithoutItsUsage) {
  struct Case {
    Arguments flags;
    std::string error;  // a prefix of the error text
  };
  const std::string cfg = Config();
  // /missing.yaml still gets the exclusivity error, so mutual exclusion is checked before the
  // config is read; --every 0s with --daily-at shows it is also checked before the interval. An
  // empty --cron counts as no schedule.
  const std::vector<Case> cases = {
      {{"--config", cfg, "--every", "1h"}, "--name is required"},
      {{"--name", "n", "--every", "1h"}, "--config is required"},
      {{"--name", "n", "--config", cfg}, "a schedule is required (--cron, --every, or --daily-at)"},
      {{"--name", "n", "--config", cfg, "--cron", ""},
       "a schedule is required (--cron, --every, or --daily-at)"},
      {{"--name", "n", "--config", "/missing.yaml", "--cron", "0 2 * * *", "--daily-at", "02:00"},
       "--cron, --every, and --daily-at are mutually exclusive"},
      {{"--name", "n", "--config", cfg, "--every", "0s", "--daily-at", "02:00"},
       "--cron, --every, and --daily-at are mutually exclusive"},
      {{"--name", "n", "--config", cfg, "--every", "0"},
       "invalid --every: interval must be positive, got 0s"},
      {{"--name", "n", "--config", cfg, "--cron", "0 2 * *"}, "invalid --cron \"0 2 * *\": "},
      {{"--name", "n", "--config", cfg, "--daily-at", "25:00"}, "invalid --daily-at \"25:00\": "},
      {{"--name", "n", "--config", (env.dir() / "none.yaml").string(), "--every", "1h"},
       "config: "},
      {{"--name", "n", "--config", cfg, "--every", "1h", "--backend", "Cron"},
       "--backend must be one of: auto, systemd, cron, launchd, taskscheduler"},
      {{"--name", "n", "--config", cfg, "--every", "1h", "--backend", "launchd"},
       "launchd is only available on macOS"},
      {{"--name", "n", "--config", cfg, "--every", "1h", "--backend", "systemd"},
       "systemd not available on this host (try --backend cron)"},
      {{"--name", "a b", "--config", cfg, "--every", "1h"}, "--name must match [A-Za-z0-9._-]+"},
  };
  for (const Case& c : cases) {
    Arguments args = {"schedule", "install"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Run r = Execute(args);
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    ASSERT_TRUE(r.error);
    // A prefix match, because parse and config errors append their own detail after the colon.
    EXPECT_TRUE(r.error.Text().starts_with(c.error)) << r.error.Text();
    EXPECT_EQ(r.err, "Error: " + r.error.Text() + "\n");
    EXPECT_EQ(r.out, "");
  }
  // No case registered a job or asked crontab to write a table, so no failure touched the host's
  // schedule.
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(env.Calls().find("crontab -"), std::string::npos) << env.Calls();
}

TEST_F(ScheduleCmdTest, InstallWarnsOfPlaintextKeysAndRefusesATakenName) {
  // The access key is an environment reference, so whether it is plaintext depends on what it
  // expands to at install time.
  env.Touch("home/keys.yaml", "source:\n  url: s3://b\n  access_key: ${PLAIN_AK}\n");
  ScopedEnv ak("PLAIN_AK", "AKIAEXAMPLE");
  const std::string cfg = (env.dir() / "home" / "keys.yaml").string();
  // ~/ expands to the private application home, so the stored and printed path is cfg.
  Run r = Execute({"schedule", "install", "--name", "keys", "--config", "~/keys.yaml", "--every",
                   "1h", "--backend", "cron"});
  ASSERT_FALSE(r.error) << r.error.Text();
  // The warning goes to stderr on a successful install and must not contain the expanded key.
  EXPECT_EQ(r.err, "warning: config has plaintext credentials; consider auth_mode: keyring\n");
  EXPECT_EQ(r.err.find("AKIAEXAMPLE"), std::string::npos);
  EXPECT_NE(r.out.find("  Backend:   cron\n  Trigger:   every 1h0m0s\n  Command:   " + SelfPath() +
                       " sync --config " + cfg + "\n"),
            std::string::npos)
      << r.out;
  // On cron the summary carries no Next run line.
  EXPECT_EQ(r.out.find("Next run"), std::string::npos);
  // Reads back the fake crontab's saved table to confirm the entry uses the expanded config path.
  EXPECT_NE(ReadAll(env.dir() / "table").find(cfg), std::string::npos);

  // An expansion to nothing is no key.
  ScopedEnv no_ak("PLAIN_AK", std::nullopt);
  // The same name is refused even with a different schedule; again.err holds only the error line,
  // so the unset variable did not trigger the warning.
  Run again = Execute({"schedule", "install", "--name", "keys", "--config", cfg, "--cron",
                       "*/5 * * * *", "--backend", "cron"});
  EXPECT_EQ(again.error.Text(),
            "job \"keys\" already exists (remove it first or pick another name)");
  EXPECT_EQ(again.err, "Error: " + again.error.Text() + "\n");
  ASSERT_EQ(Jobs().size(), 1u);
  // The stored job keeps its original interval schedule, so the refused install replaced nothing.
  EXPECT_TRUE(Jobs()[0].Schedule.IsInterval());
}

TEST_F(ScheduleCmdTest, ListStatusAndRemoveOnCron) {
  // An empty registry prints a fixed message instead of a header-only table.
  Run empty = Execute({"schedule", "list"});
  ASSERT_FALSE(empty.error) << empty.error.Text();
  EXPECT_EQ(empty.out, "No scheduled jobs.\n");

  // Installed out of name order with no --backend; without the systemd run directory auto picks
  // cron.
  for (const char* name : {"zeta", "a"}) {
    Run r = Execute(
        {"schedule", "install", "--name", name, "--config", Config(), "--cron", "0 2 * * 1"});
    ASSERT_FALSE(r.error) << r.error.Text();
  }
  Run list = Execute({"schedule", "list"});
  ASSERT_FALSE(list.error) << list.error.Text();
  const std::string pad(Config().size() - 6, ' ');
  // Rows come out sorted by name, and cron jobs show -- for the next run.
  EXPECT_EQ(list.out, "NAME  BACKEND  SCHEDULE   CONFIG" + pad + "  NEXT RUN\n" +
                          "a     cron     0 2 * * 1  " + Config() + "  --\n" +
                          "zeta  cron     0 2 * * 1  " + Config() + "  --\n");

  Run status = Execute({"schedule", "status", "--name", "a"});
  ASSERT_FALSE(status.error) << status.error.Text();
  // Unlike systemd, the cron status has no Next run line.
  EXPECT_EQ(status.out, "Name:      a\nInstalled: true\nActive:    true\n");

  Run removed = Execute({"schedule", "remove", "--name", "a"});
  ASSERT_FALSE(removed.error) << removed.error.Text();
  EXPECT_EQ(removed.out, "✓ Removed scheduled job \"a\"\n");
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].Name, "zeta");

  // With --if-exists, removing a job that is already gone succeeds and prints the same
  // confirmation.
  Run ghost = Execute({"schedule", "remove", "--name", "a", "--if-exists"});
  ASSERT_FALSE(ghost.error) << ghost.error.Text();
  EXPECT_EQ(ghost.out, "✓ Removed scheduled job \"a\"\n");

  struct Case {
    Arguments args;
    std::string error;
  };
  // These run after a was removed, so it is unknown; --if-exists does not excuse a missing --name,
  // and backend names are matched case-sensitively and checked against the host platform.
  const std::vector<Case> cases = {
      {{"schedule", "remove", "--name", "a"}, "no scheduled job named \"a\""},
      {{"schedule", "status", "--name", "a"}, "no scheduled job named \"a\""},
      {{"schedule", "status"}, "--name is required"},
      {{"schedule", "remove", "--if-exists"}, "--name is required"},
      {{"schedule", "list", "--backend", "launchd"}, "launchd is only available on macOS"},
      {{"schedule", "list", "--backend", "Cron"},
       "--backend must be one of: auto, systemd, cron, launchd, taskscheduler"},
      {{"schedule", "status", "--name", "zeta", "--backend", "taskscheduler"},
       "Task Scheduler is only available on Windows"},
  };
  for (const Case& c : cases) {
    Run r = Execute(c.args);
    EXPECT_EQ(r.error.Text(), c.error);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(ScheduleCmdTabWriterTest, PadsEveryColumnButTheLastByCodePoints) {
  std::ostringstream out;
  tabWriter w(out, 2);
  w.Row({"NAME", "CONFIG", "NEXT"});
  w.Row({"ü", "/a", "--"});
  w.Row({"long-name", "/päth/x", "2025-03-01 02:00"});
  ASSERT_FALSE(w.Flush());
  // Width is the longest cell in code points plus the gap of 2: long-name has 9, so NAME and ü are
  // padded to 11 though ü takes two bytes; /päth/x has 7, so CONFIG gets 3 spaces. The last column
  // is not padded.
  EXPECT_EQ(out.str(),
            "NAME       CONFIG   NEXT\n"
            "ü          /a       --\n"
            "long-name  /päth/x  2025-03-01 02:00\n");
}

}  // namespace
}  // namespace velkor::cmd
