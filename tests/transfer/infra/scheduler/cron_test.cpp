/*
 * Tests the cron scheduler backend: turning a schedule into the five cron fields, splicing one
 * job's marked block into a crontab text, and installing, reporting and removing jobs. Per-user
 * jobs go through a fake crontab script (kFakeCrontab) that keeps the table in a file, so tests
 * can read both the table and the recorded calls. Host-wide jobs are written as their own file in
 * the host's cron folder instead. Each install also saves the job in env's registry. The tests
 * check that a failed read, a failed install or a schedule cron cannot express leaves that
 * registry unchanged, and that Status answers from the registry alone.
 */
#include "transfer/infra/scheduler/cron.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sched_env.hpp"

namespace velkor::scheduler {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testenv::SchedEnv;

// A crontab that keeps the table in $D/table. Without one, "-l" answers
// like the real tool for a user without a table. $D/fail-list and
// $D/fail-install make the two calls fail.
constexpr const char* kFakeCrontab = R"(case "$1" in
  -l)
    if [ -f "$D/fail-list" ]; then echo "crontab: cannot open spool" >&2; exit 2; fi
    if [ -f "$D/table" ]; then cat "$D/table"; exit 0; fi
    echo "no crontab for tester" >&2; exit 1 ;;
  -)
    if [ -f "$D/fail-install" ]; then echo "crontab: bad minute" >&2; exit 1; fi
    cat > "$D/table" ;;
esac
)";

class CronTest : public ::testing::Test {
 protected:
  // The fake is installed before each test, so every crontab call a scheduler makes hits the
  // script.
  void SetUp() override { env.Fake("crontab", kFakeCrontab); }

  cronScheduler Scheduler() {
    // The real execRunner runs the fake script as a child process.
    return cronScheduler(std::make_shared<execRunner>(), env.Registry(), env.host);
  }
  // Reads the file the fake writes on "crontab -", so it shows the table that was last installed.
  std::string Table() { return testenv::ReadAll(env.dir() / "table"); }

  SchedEnv env;
  Context ctx = Context::Background();
};

TEST(CronFieldsTest, IntervalsCronCanAndCannotExpress) {
  struct Case {
    Duration interval;
    std::string want;  // starts with "!": an error containing the rest
  };
  const std::vector<Case> cases = {
      {minutes(1), "* * * * *"},
      {minutes(15), "*/15 * * * *"},
      {minutes(30), "*/30 * * * *"},
      {minutes(7),
       "!cron cannot express every 7m0s; use a divisor of 60 minutes or --backend systemd"},
      {hours(1), "0 * * * *"},
      {hours(6), "0 */6 * * *"},
      {hours(5), "!cron cannot express interval 5h0m0s; use --cron or --backend systemd"},
      {hours(24), "0 0 * * *"},
      {hours(48), "!cron cannot express interval 48h0m0s"},
      {minutes(90), "!cron cannot express interval 1h30m0s"},
      {seconds(90), "!cron cannot express sub-minute interval 1m30s; use --backend systemd"},
      {seconds(30), "!cron cannot express sub-minute interval 30s"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = cronScheduleFields(testenv::Every(c.interval));
    // Errors are matched by prefix, so cases such as 48h check only the opening text without the
    // hint.
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << DurationString(c.interval);
      EXPECT_TRUE(got.error().Text().starts_with(c.want.substr(1))) << got.error().Text();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A calendar expression keeps its lists but has its ranges expanded, so 9-11 becomes 9,10,11 and
  // 1-5 becomes 1,2,3,4,5.
  Result<std::string> cal = cronScheduleFields(testenv::Cron("0,30 9-11 * * 1-5"));
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(*cal, "0,30 9,10,11 * * 1,2,3,4,5");
}

TEST(CronBlockTest, ReplaceKeepsOtherLinesAndMovesTheBlockToTheEnd) {
  const std::string block = "# >>> velkor:nightly >>>\n0 2 * * * /bin/v\n# <<< velkor:nightly <<<";
  struct Case {
    std::string name;
    std::string table;
    std::string block;
    std::string want;
  };
  // Trailing blank lines are dropped before the block is appended, and an old block is cut out
  // wherever it sits. Markers still match with surrounding whitespace, blocks of other job names
  // stay, and a begin marker with no end drops everything after it. In each case a non-empty
  // result ends with a line feed.
  const std::vector<Case> cases = {
      {"empty table", "", block, block + "\n"},
      {"user lines, trailing blanks dropped", "MAILTO=x\n\n5 * * * * other\n\n\n", block,
       "MAILTO=x\n\n5 * * * * other\n" + block + "\n"},
      {"block in the middle moves to the end",
       "A=1\n# >>> velkor:nightly >>>\n1 1 * * * old\n# <<< velkor:nightly <<<\nB=2\n", block,
       "A=1\nB=2\n" + block + "\n"},
      {"removing the only block", block + "\n", "", ""},
      {"markers with surrounding blanks",
       "A=1\n  # >>> velkor:nightly >>>\t\nold\n # <<< velkor:nightly <<<  \n", "", "A=1\n"},
      {"another job's block is kept", "# >>> velkor:other >>>\nx\n# <<< velkor:other <<<\n", "",
       "# >>> velkor:other >>>\nx\n# <<< velkor:other <<<\n"},
      {"begin without end drops the rest", "A=1\n# >>> velkor:nightly >>>\nB=2\n", "", "A=1\n"},
      {"no final line feed", "A=1", "", "A=1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceCronBlock(c.table, "nightly", c.block), c.want) << c.name;
  }
}

TEST_F(CronTest, PerUserInstallStatusAndRemove) {
  ports::ScheduledJob job = testenv::NightlyJob();
  // The space in the binary path and the space in the extra argument must each come out quoted as
  // one shell word.
  job.BinaryPath = "/opt/my tools/velkor";
  job.ExtraArgs = {"--parallel 8"};
  cronScheduler sched = Scheduler();
  // Install returns an Error that tests false on success.
  ASSERT_FALSE(sched.Install(ctx, job));

  // No table before: the new one holds only the block.
  const std::string log = env.LogsDir() + "/nightly.log";
  // Output and stderr are appended to <logs>/<name>.log.
  EXPECT_EQ(Table(),
            "# >>> velkor:nightly >>>\n"
            "0 2 * * * \"/opt/my tools/velkor\" sync --config /etc/velkor/nightly.yaml "
            "\"--parallel 8\" >> " +
                log +
                " 2>&1\n"
                "# <<< velkor:nightly <<<\n");
  // The table is read first and then reinstalled whole through standard input.
  EXPECT_EQ(env.Calls(), "crontab -l\ncrontab -\n");
  // The registry holds the job with the log path that Install derived.
  auto saved = env.Registry().Load("nightly");
  ASSERT_TRUE(saved.has_value() && saved->found);
  EXPECT_EQ(saved->job.LogPath, log);

  auto status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Installed);
  EXPECT_TRUE(status->Active);
  // No next run time or last exit is reported for a cron job.
  EXPECT_TRUE(status->NextRun.IsZero());
  EXPECT_FALSE(status->LastExit.has_value());

  // A second job, then the first removed: the user's other lines stay.
  ports::ScheduledJob other = testenv::NightlyJob();
  other.Name = "hourly";
  other.Schedule = testenv::Every(hours(1));
  ASSERT_FALSE(sched.Install(ctx, other));
  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  // Only the hourly block remains; Every(1h) renders as "0 * * * *" and logs to hourly.log.
  EXPECT_EQ(Table(),
            "# >>> velkor:hourly >>>\n0 * * * * /usr/local/bin/velkor sync --config "
            "/etc/velkor/nightly.yaml >> " +
                env.LogsDir() +
                "/hourly.log 2>&1\n"
                "# <<< velkor:hourly <<<\n");
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
  status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->Installed);
  EXPECT_FALSE(status->Active);

  // Removing the last block installs an empty table.
  ASSERT_FALSE(sched.Remove(ctx, "hourly"));
  // Removing the last block installs an empty table rather than leaving the old one.
  EXPECT_EQ(Table(), "");
  auto jobs = sched.List(ctx);
  ASSERT_TRUE(jobs.has_value());
  EXPECT_TRUE(jobs->empty());
}

TEST_F(CronTest, FailuresLeaveTheRegistryUnchanged) {
  cronScheduler sched = Scheduler();
  ports::ScheduledJob job = testenv::NightlyJob();

  // With fail-list present the fake exits 2 on "-l". The error carries the step, the command, the
  // exit status and the fake's stderr.
  env.Touch("fail-list");
  Error err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "read crontab: crontab -l: exit status 2: crontab: cannot open spool");
  fs::remove(env.dir() / "fail-list");

  // Reading succeeds now, but "crontab -" fails, so the job must not reach the registry.
  env.Touch("fail-install");
  err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_TRUE(
      err.Text().starts_with("install crontab: crontab -: exit status 1: crontab: bad minute"))
      << err.Text();
  EXPECT_FALSE(env.Registry().Load("nightly")->found);

  // fail-install is still present, yet the schedule error is returned, so the schedule is checked
  // before any table is installed.
  job.Schedule = testenv::Every(minutes(7));
  err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("cron cannot express every 7m0s"));

  // A line break in an argument would start a new crontab line: refused
  // before cron is asked.
  fs::remove(env.dir() / "fail-install");
  // Deleting the call log lets the last checks prove that crontab was never run.
  fs::remove(env.calls());
  job = testenv::NightlyJob();
  job.ExtraArgs = {"x\n* * * * * /bin/evil"};
  // A true Error means the install was refused, both for a newline in an argument and for one in
  // the name.
  EXPECT_TRUE(sched.Install(ctx, job));
  job.ExtraArgs.clear();
  job.Name = "bad\nname";
  EXPECT_TRUE(sched.Install(ctx, job));
  EXPECT_FALSE(fs::exists(env.calls()));
  EXPECT_FALSE(fs::exists(env.dir() / "table"));
}

TEST_F(CronTest, HostWideJobIsAFileOfItsOwn) {
  cronScheduler sched = Scheduler();
  ports::ScheduledJob job = testenv::NightlyJob();
  job.System = true;

  // Without elevation a system job is refused before anything is written to the cron folder.
  env.elevated = false;
  Error err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "--system requires root (Linux/macOS) or Administrator (Windows)");
  EXPECT_TRUE(fs::is_empty(env.host.CronDir));

  env.elevated = true;
  ASSERT_FALSE(sched.Install(ctx, job));
  fs::path file = fs::path(env.host.CronDir) / "velkor-nightly";
  // The host-wide file has a header comment and a user field, "root", between the schedule and the
  // command.
  EXPECT_EQ(testenv::ReadAll(file),
            "# velkor scheduled backup: nightly\n"
            "0 2 * * * root /usr/local/bin/velkor sync --config /etc/velkor/nightly.yaml >> " +
                env.LogsDir() + "/nightly.log 2>&1\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file must be world-readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(env.calls()));  // the user's crontab is not touched

  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(env.Registry().Load("nightly")->found);

  // A missing cron folder fails the write; the registry stays empty.
  fs::remove_all(env.host.CronDir);
  err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("write /etc/cron.d entry: open ")) << err.Text();
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
}

TEST_F(CronTest, StatusComesFromTheRegistryWhateverTheBackend) {
  ports::ScheduledJob job = testenv::NightlyJob();
  job.Backend = ports::SchedulerBackend(ports::kBackendSystemd);
  // The job is saved as a systemd job only; the cron scheduler still reports it as installed and
  // active.
  ASSERT_FALSE(env.Registry().Save(job));
  auto status = Scheduler().Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Installed);
  EXPECT_TRUE(status->Active);
  EXPECT_FALSE(fs::exists(env.calls()));  // cron itself is never asked
}

}  // namespace
}  // namespace velkor::scheduler
