/*
 * Tests turning schedules into schtasks arguments, building the /TR run text with Windows
 * command-line quoting, and driving install, status and remove through a fake schtasks. The fake
 * is a shell script first on PATH, so these tests run on any host.
 */
#include "transfer/infra/scheduler/taskscheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sched_env.hpp"

namespace velkor::scheduler {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testenv::SchedEnv;
using Args = std::vector<std::string>;

// Shared error text for every schedule shape that is refused.
const std::string kCantExpress =
    "Task Scheduler cannot express this schedule; use --backend cron or a simpler "
    "--every/--daily-at";

// One daily time gives DAILY, a weekday list gives WEEKLY with day names, and a day-of-month list
// gives MONTHLY. Several minutes, a month restriction, both day fields or a step pattern are
// refused. Intervals of whole hours give HOURLY; 90 minutes is not whole hours and stays MINUTE
// 90. Anything under a minute is refused.
TEST(TaskSchedulerArgsTest, SchedulesItCanAndCannotExpress) {
  struct Case {
    value::Schedule schedule;
    Args want;  // empty: want_error
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {testenv::Cron("0 2 * * *"), {"/SC", "DAILY", "/ST", "02:00"}, ""},
      {testenv::Cron("30 6 * * 1-5"),
       {"/SC", "WEEKLY", "/D", "MON,TUE,WED,THU,FRI", "/ST", "06:30"},
       ""},
      {testenv::Cron("0 3 1,15 * *"), {"/SC", "MONTHLY", "/D", "1,15", "/ST", "03:00"}, ""},
      {testenv::Cron("0 3 1 * 1"), {}, kCantExpress},
      {testenv::Cron("0 3 * 6 *"), {}, kCantExpress},
      {testenv::Cron("0,30 3 * * *"), {}, kCantExpress},
      {testenv::Cron("*/15 * * * *"), {}, kCantExpress},
      {testenv::Every(minutes(15)), {"/SC", "MINUTE", "/MO", "15"}, ""},
      {testenv::Every(hours(2)), {"/SC", "HOURLY", "/MO", "2"}, ""},
      {testenv::Every(minutes(90)), {"/SC", "MINUTE", "/MO", "90"}, ""},
      {testenv::Every(seconds(30)), {}, "Task Scheduler cannot express sub-minute interval 30s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schedule.Cron());
    Result<Args> got = taskScheduleArgs(c.schedule);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The binary and config path are always double-quoted in /TR, /F comes before the schedule
// arguments, and a host-wide job ends with /RU SYSTEM.
TEST(TaskSchedulerArgsTest, CreateArgumentsAndProgramText) {
  ports::ScheduledJob job = testenv::NightlyJob();
  job.BinaryPath = "C:\\Program Files\\velkor\\velkor.exe";
  job.ConfigPath = "C:\\backup jobs\\nightly.yaml";
  Result<Args> args = taskCreateArgs(job);
  ASSERT_TRUE(args.has_value()) << args.error().Text();
  const std::string run =
      "\"C:\\Program Files\\velkor\\velkor.exe\" sync --config \"C:\\backup jobs\\nightly.yaml\"";
  EXPECT_EQ(*args, (Args{"/Create", "/TN", "velkor-nightly", "/TR", run, "/F", "/SC", "DAILY",
                         "/ST", "02:00"}));

  job.System = true;
  args = taskCreateArgs(job);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(Args(args->end() - 2, args->end()), (Args{"/RU", "SYSTEM"}));

  // Extra arguments stay one argument each for the Windows parser.
  job.ExtraArgs = {"--parallel", "8", "a b", "say \"hi\"", "dir\\"};
  EXPECT_EQ(*taskRunCommand(job), run + " --parallel 8 \"a b\" \"say \\\"hi\\\"\" dir\\");
  job.ExtraArgs = {"ends in\\"};
  EXPECT_EQ(*taskRunCommand(job), run + " \"ends in\\\\\"");

  job.ExtraArgs.clear();
  // A double quote inside the config path is refused rather than escaped.
  job.ConfigPath = "C:\\x\" /evil \"y.yaml";
  EXPECT_FALSE(taskRunCommand(job).has_value());
}

TEST(TaskSchedulerTest, InstallStatusRemoveThroughSchtasks) {
  SchedEnv env;
  // The fake succeeds on every call until a fail file exists, then exits 1 with an access error.
  env.Fake("schtasks",
           "if [ -f \"$D/fail\" ]; then echo 'ERROR: Access is denied.' >&2; exit 1; fi\n");
  taskSchedulerScheduler sched(std::make_shared<execRunner>(), env.Registry(), env.host);
  Context ctx = Context::Background();
  ports::ScheduledJob job = testenv::NightlyJob();
  ASSERT_FALSE(sched.Install(ctx, job));
  // The fake logs "$*", so the quotes inside the /TR text show in the log.
  EXPECT_EQ(env.Calls(),
            "schtasks /Create /TN velkor-nightly /TR \"/usr/local/bin/velkor\" sync --config "
            "\"/etc/velkor/nightly.yaml\" /F /SC DAILY /ST 02:00\n");
  EXPECT_EQ(env.Registry().Load("nightly")->job.LogPath, "");

  auto status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Installed);
  // The fake answers queries with success, so the task shows as active.
  EXPECT_TRUE(status->Active);

  // A failed delete keeps the registry entry for another attempt.
  env.Touch("fail");
  // With fail present every schtasks call fails: the delete error carries the command, exit status
  // and stderr, and Status still reports installed, from the registry, but not active.
  Error err = sched.Remove(ctx, "nightly");
  EXPECT_EQ(err.Text(),
            "schtasks /Delete /TN velkor-nightly /F: exit status 1: ERROR: Access is denied.");
  EXPECT_TRUE(env.Registry().Load("nightly")->found);
  status = sched.Status(ctx, "nightly");
  EXPECT_TRUE(status->Installed);
  EXPECT_FALSE(status->Active);

  std::filesystem::remove(env.dir() / "fail");
  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
}

}  // namespace
}  // namespace velkor::scheduler
