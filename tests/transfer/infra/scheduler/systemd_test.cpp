/*
 * Tests how jobs become systemd units: cron fields turned into OnCalendar, intervals turned into
 * boot and active timers, unit text and its escaping, timestamp parsing, and install, status and
 * remove against a fake systemctl. The fixture installs that fake in SetUp, and files under the
 * temp folder (active, next, fail-enable, fail-disable) switch its answers. When systemd-analyze
 * is on the path, the calendars and units produced are also checked by systemd's own parser;
 * without it those extra checks are skipped, not the tests.
 */
#include "transfer/infra/scheduler/systemd.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sched_env.hpp"
#include "support/process.hpp"

namespace velkor::scheduler {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testenv::SchedEnv;
using testenv::ScopedEnv;

// $D/active makes the timer active, $D/next holds the next elapse;
// $D/fail-enable and $D/fail-disable make those verbs fail.
constexpr const char* kFakeSystemctl = R"(case "$*" in
  *is-active*) if [ -f "$D/active" ]; then echo active; exit 0; fi; echo inactive; exit 3 ;;
  *show*) if [ -f "$D/next" ]; then cat "$D/next"; else echo n/a; fi ;;
  *disable*) if [ -f "$D/fail-disable" ]; then echo "Failed to disable unit" >&2; exit 1; fi ;;
  *enable*) if [ -f "$D/fail-enable" ]; then echo "Failed to enable unit" >&2; exit 1; fi ;;
esac
exit 0
)";

// Uses a real PATH lookup and only decides whether the extra systemd-analyze checks run.
bool HaveSystemdAnalyze() {
  Result<std::string> found = execRunner().LookPath("systemd-analyze");
  return found.has_value();
}

class SystemdTest : public ::testing::Test {
 protected:
  // The SchedEnv member is built before SetUp, so the fake lands in its bin folder, first on PATH.
  void SetUp() override { env.Fake("systemctl", kFakeSystemctl); }

  systemdScheduler Scheduler() {
    // env.host sends the elevation check and the system unit folder to the test's own values.
    return systemdScheduler(std::make_shared<execRunner>(), env.Registry(), env.host);
  }
  // Per-user units go under $HOME/.config/systemd/user, and $HOME is the temp home.
  fs::path UserUnits() { return env.dir() / "home" / ".config" / "systemd" / "user"; }

  SchedEnv env;
  Context ctx = Context::Background();
};

// Weekday numbers become names, with both 0 and 7 meaning Sunday, and lists stay lists: "5 4 *
// 3,12 0,6" becomes "Sun,Sat *-03,12-* 04:05:00". A "*" minute gives "*:*:00". Restricting both
// day fields is refused because cron ORs them while OnCalendar requires both.
TEST(SystemdCalendarTest, CronFieldsBecomeOnCalendar) {
  struct Case {
    const char* cron;
    std::string want;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"0 2 * * *", "*-*-* 02:00:00"},
      {"30 6 * * 1-5", "Mon,Tue,Wed,Thu,Fri *-*-* 06:30:00"},
      {"0,30 * 1 * *", "*-*-01 *:00,30:00"},
      {"0 0 1 1 *", "*-01-01 00:00:00"},
      {"* * * * 7", "Sun *-*-* *:*:00"},
      {"5 4 * 3,12 0,6", "Sun,Sat *-03,12-* 04:05:00"},
      {"0 0 1 * 1", ""},
  };
  bool analyze = HaveSystemdAnalyze();
  for (const Case& c : cases) {
    Result<std::string> got = cronToOnCalendar(testenv::Cron(c.cron));
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.cron;
      EXPECT_EQ(got.error().Text(),
                "systemd OnCalendar cannot express restricting both day-of-month and day-of-week "
                "(cron treats that as OR); use --backend cron");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    if (analyze) {
      // systemd's own parser accepts what we write.
      auto run = testing::RunProcess({"systemd-analyze", "calendar", *got});
      ASSERT_TRUE(run.has_value());
      EXPECT_EQ(run->exit_code, 0) << *got << ": " << run->err;
    }
  }
}

// Intervals drop to whole seconds (1500 ms gives 1s) and set both OnBootSec and OnUnitActiveSec; a
// cron schedule gives one OnCalendar line instead.
TEST(SystemdCalendarTest, IntervalTriggersInWholeSeconds) {
  struct Case {
    Duration interval;
    std::string want;
  };
  const std::vector<Case> cases = {
      {hours(1), "OnBootSec=3600s\nOnUnitActiveSec=3600s"},
      {seconds(90), "OnBootSec=90s\nOnUnitActiveSec=90s"},
      {milliseconds(1500), "OnBootSec=1s\nOnUnitActiveSec=1s"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = renderSystemdTrigger(testenv::Every(c.interval));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  Result<std::string> cal = renderSystemdTrigger(testenv::Cron("0 2 * * *"));
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(*cal, "OnCalendar=*-*-* 02:00:00");
}

// The service is oneshot and its ExecStart has no output redirection, so the LogPath set here does
// not appear. The timer is Persistent and installs into timers.target.
TEST(SystemdUnitsTest, RendersServiceAndTimer) {
  ports::ScheduledJob job = testenv::NightlyJob();
  job.BinaryPath = "/opt/my tools/velkor";
  job.ExtraArgs = {"--parallel", "8"};
  job.LogPath = "/var/log/ignored.log";
  Result<systemdUnits> units = renderSystemdUnits(job);
  ASSERT_TRUE(units.has_value()) << units.error().Text();
  EXPECT_EQ(units->Service,
            "[Unit]\nDescription=Velkor scheduled backup: nightly\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"/opt/my tools/velkor\" sync --config /etc/velkor/nightly.yaml "
            "--parallel 8\n");
  EXPECT_EQ(units->Timer,
            "[Unit]\nDescription=Velkor scheduled backup timer: nightly\n\n[Timer]\n"
            "OnCalendar=*-*-* 02:00:00\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");

  // Outside text that would add a setting or expand a specifier stays one
  // argument, and systemd's own checker accepts the units.
  job.BinaryPath = "/bin/true";
  // The config path carries a specifier, a variable and double quotes, all of which must stay
  // literal.
  job.ConfigPath = "/etc/velkor/%h $HOME \"x\".yaml";
  job.ExtraArgs = {";", "--match=a\\b"};
  units = renderSystemdUnits(job);
  ASSERT_TRUE(units.has_value()) << units.error().Text();
  // Expected escaping: %h becomes %%h, $HOME becomes $$HOME, quotes become \" and the backslash
  // becomes \\, each word inside double quotes.
  EXPECT_NE(units->Service.find(
                "ExecStart=/bin/true sync --config \"/etc/velkor/%%h $$HOME \\\"x\\\".yaml\" \";\" "
                "\"--match=a\\\\b\"\n"),
            std::string::npos)
      << units->Service;
  if (HaveSystemdAnalyze()) {
    testing::TempDir dir;
    dir.Write("velkor-nightly.service", units->Service);
    dir.Write("velkor-nightly.timer", units->Timer);
    auto run = testing::RunProcess({"systemd-analyze", "verify",
                                    (dir.path() / "velkor-nightly.service").string(),
                                    (dir.path() / "velkor-nightly.timer").string()});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // verify must print no warnings, not just exit zero.
    EXPECT_EQ(run->err, "");
  }

  // A newline in any extra argument makes the whole render fail.
  job.ExtraArgs = {"x\nExecStartPre=/bin/evil"};
  EXPECT_FALSE(renderSystemdUnits(job).has_value());
}

// The value is microseconds, so 1735696800000123 is that second plus 123 µs. Text that is not a
// positive decimal integer gives the zero instant: "n/a", empty, "0", "-5", a formatted date and
// trailing junk.
TEST(SystemdUnitsTest, TimestampsAreMicrosecondsSinceTheEpoch) {
  Instant want = Instant::FromUnix(1735696800);  // 2025-01-01 02:00:00 UTC
  EXPECT_EQ(parseSystemdTimestamp("1735696800000000\n"), want);
  EXPECT_EQ(parseSystemdTimestamp("1735696800000123"), want.Add(std::chrono::microseconds(123)));
  for (const char* none : {"n/a", "", "0", "-5", "Wed 2025-01-01 02:00:00 UTC", "12x"}) {
    EXPECT_TRUE(parseSystemdTimestamp(none).IsZero()) << none;
  }
}

// Install writes both units with mode 0644, runs daemon-reload and then enable --now with --user,
// and saves the job with an empty LogPath.
TEST_F(SystemdTest, PerUserInstallStatusAndRemove) {
  systemdScheduler sched = Scheduler();
  ports::ScheduledJob job = testenv::NightlyJob();
  job.Backend = ports::SchedulerBackend(ports::kBackendSystemd);
  ASSERT_FALSE(sched.Install(ctx, job));

  for (const char* ext : {".service", ".timer"}) {
    fs::path unit = UserUnits() / (std::string("velkor-nightly") + ext);
    ASSERT_TRUE(fs::exists(unit)) << unit;
    struct stat st {};
    ASSERT_EQ(::stat(unit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(env.Calls(),
            "systemctl --user daemon-reload\nsystemctl --user enable --now velkor-nightly.timer\n");
  auto saved = env.Registry().Load("nightly");
  ASSERT_TRUE(saved.has_value() && saved->found);
  EXPECT_EQ(saved->job.LogPath, "");  // systemd keeps the output itself

  // Inactive, next elapse unknown.
  auto status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_TRUE(status->Installed);
  EXPECT_FALSE(status->Active);
  EXPECT_TRUE(status->NextRun.IsZero());

  env.Touch("active");
  env.Touch("next", "1735696800000000\n");
  status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Active);
  EXPECT_EQ(status->NextRun, Instant::FromUnix(1735696800));
  EXPECT_TRUE(status->LastRun.IsZero());

  // Clearing the log leaves only removal's calls: disable comes before daemon-reload, the unit
  // files are gone, and so is the registry entry.
  fs::remove(env.calls());
  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  EXPECT_EQ(env.Calls(),
            "systemctl --user disable --now velkor-nightly.timer\n"
            "systemctl --user daemon-reload\n");
  EXPECT_TRUE(fs::is_empty(UserUnits()));
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
  status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->Installed);
}

// The job is saved straight to the registry with no units, and disable is made to fail; Remove
// still succeeds and drops the entry.
TEST_F(SystemdTest, RemoveOfAJobAlreadyGoneFromSystemdSucceeds) {
  ports::ScheduledJob job = testenv::NightlyJob();
  ASSERT_FALSE(env.Registry().Save(job));
  env.Touch("fail-disable");
  ASSERT_FALSE(Scheduler().Remove(ctx, "nightly"));
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
}

// Each failure leaves nothing in the registry. A failed systemctl error names the full command,
// its exit status and its stderr.
TEST_F(SystemdTest, FailedInstallsSaveNothing) {
  systemdScheduler sched = Scheduler();
  ports::ScheduledJob job = testenv::NightlyJob();

  env.Touch("fail-enable");
  Error err = sched.Install(ctx, job);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "systemctl --user enable --now velkor-nightly.timer: exit status 1: Failed to enable "
            "unit");
  EXPECT_FALSE(env.Registry().Load("nightly")->found);

  // Both day fields restricted: refused before the unit folder is created.
  job.Schedule = testenv::Cron("0 0 1 * 1");
  fs::remove_all(UserUnits());
  EXPECT_TRUE(sched.Install(ctx, job).Text().starts_with("systemd OnCalendar cannot express"));
  EXPECT_FALSE(fs::exists(UserUnits()));

  job = testenv::NightlyJob();
  {
    // HOME is unset only for this block, and the outer value comes back when the block ends.
    ScopedEnv no_home("HOME", std::nullopt);
    err = sched.Install(ctx, job);
  }
  EXPECT_TRUE(err.Text().starts_with("resolve user home: ")) << err.Text();

  // The unit folder cannot be made under a plain file.
  fs::remove_all(env.dir() / "home" / ".config");
  // A regular file at .config blocks the creation of the unit folder.
  env.Touch("home/.config", "");
  err = sched.Install(ctx, job);
  EXPECT_TRUE(err.Text().starts_with("create unit dir \"" + UserUnits().string() + "\": "))
      << err.Text();
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
}

// Unelevated, the install is refused before any folder is made or any systemctl call runs.
// Elevated, the units go to the system folder and systemctl runs without --user; an interval of
// one hour gives 3600s.
TEST_F(SystemdTest, HostWideJobsNeedRootAndUseTheSystemManager) {
  systemdScheduler sched = Scheduler();
  ports::ScheduledJob job = testenv::NightlyJob();
  job.System = true;
  job.Schedule = testenv::Every(hours(1));

  env.elevated = false;
  EXPECT_EQ(sched.Install(ctx, job).Text(),
            "--system requires root (Linux/macOS) or Administrator (Windows)");
  EXPECT_FALSE(fs::exists(env.host.SystemdSystemDir));
  EXPECT_FALSE(fs::exists(env.calls()));

  env.elevated = true;
  ASSERT_FALSE(sched.Install(ctx, job));
  fs::path timer = fs::path(env.host.SystemdSystemDir) / "velkor-nightly.timer";
  EXPECT_NE(testenv::ReadAll(timer).find("OnBootSec=3600s\nOnUnitActiveSec=3600s\n"),
            std::string::npos);
  EXPECT_EQ(env.Calls(), "systemctl daemon-reload\nsystemctl enable --now velkor-nightly.timer\n");

  // Queries and removal follow the scope recorded in the registry.
  fs::remove(env.calls());
  ASSERT_TRUE(sched.Status(ctx, "nightly").has_value());
  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  EXPECT_EQ(env.Calls(),
            "systemctl is-active velkor-nightly.timer\n"
            "systemctl show velkor-nightly.timer --property=NextElapseUSecRealtime --value\n"
            "systemctl disable --now velkor-nightly.timer\n"
            "systemctl daemon-reload\n");
  EXPECT_FALSE(fs::exists(timer));
}

}  // namespace
}  // namespace velkor::scheduler
