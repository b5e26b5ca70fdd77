/*
 * Tests the launchd backend: rendering a job into a property list, expanding cron expressions into
 * calendar entries, and installing or removing through a fake launchctl. renderLaunchdPlist writes
 * the label, one string per program argument, optional log paths, and either StartCalendarInterval
 * from a cron schedule or StartInterval from an interval. launchdCalendarDicts lists one entry per
 * combination of fields, up to a size limit, and renderCalendarDicts writes them out. Escaping is
 * checked by loading the rendered file with Python's plistlib. The scheduler test checks plist
 * locations and the bootstrap and bootout commands for user and system jobs.
 */
#include "transfer/infra/scheduler/launchd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sched_env.hpp"
#include "support/process.hpp"

namespace velkor::scheduler {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testenv::SchedEnv;

// The search resumes one character after each match, so overlapping matches are counted too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(LaunchdPlistTest, RendersADailyJob) {
  ports::ScheduledJob job = testenv::NightlyJob();
  job.LogPath = "/home/u/.velkor/logs/nightly.log";
  job.ExtraArgs = {"--parallel 8"};
  Result<std::string> plist = renderLaunchdPlist(job);
  ASSERT_TRUE(plist.has_value()) << plist.error().Text();
  // "--parallel 8" stays a single array element. The 02:00 daily schedule becomes one dict with
  // Minute and Hour only, since wildcard fields add no key.
  EXPECT_EQ(*plist,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>" +
                launchdLabel("nightly") +
                "</string>\n"
                "  <key>ProgramArguments</key>\n"
                "  <array>\n"
                "    <string>/usr/local/bin/velkor</string>\n"
                "    <string>sync</string>\n"
                "    <string>--config</string>\n"
                "    <string>/etc/velkor/nightly.yaml</string>\n"
                "    <string>--parallel 8</string>\n"
                "  </array>\n"
                "  <key>StandardOutPath</key>\n"
                "  <string>/home/u/.velkor/logs/nightly.log</string>\n"
                "  <key>StandardErrorPath</key>\n"
                "  <string>/home/u/.velkor/logs/nightly.log</string>\n"
                "  <key>StartCalendarInterval</key>\n"
                "  <dict>\n"
                "    <key>Minute</key>\n"
                "    <integer>0</integer>\n"
                "    <key>Hour</key>\n"
                "    <integer>2</integer>\n"
                "  </dict>\n"
                "</dict>\n"
                "</plist>\n");
  EXPECT_TRUE(launchdLabel("nightly").ends_with(".nightly"));
}

TEST(LaunchdPlistTest, CalendarExpansion) {
  // 2 minutes times 9 hours (9 through 17) times 5 weekdays gives 90 entries.
  auto dicts = launchdCalendarDicts(testenv::Cron("0,30 9-17 * * 1-5"));
  ASSERT_TRUE(dicts.has_value());
  ASSERT_EQ(dicts->size(), 90u);
  using E = launchdCalendarEntry;
  // Weekday varies fastest, then hour, then minute: index 5 is the next hour, and index 45 (9
  // hours times 5 days) is the next minute.
  EXPECT_EQ((*dicts)[0], (E{{"Minute", 0}, {"Hour", 9}, {"Weekday", 1}}));
  EXPECT_EQ((*dicts)[1], (E{{"Minute", 0}, {"Hour", 9}, {"Weekday", 2}}));
  EXPECT_EQ((*dicts)[5], (E{{"Minute", 0}, {"Hour", 10}, {"Weekday", 1}}));
  EXPECT_EQ((*dicts)[45], (E{{"Minute", 30}, {"Hour", 9}, {"Weekday", 1}}));
  std::string rendered = renderCalendarDicts(*dicts);
  // Several entries are rendered as an array of dicts.
  EXPECT_TRUE(rendered.starts_with("  <array>\n    <dict>\n      <key>Minute</key>\n"));
  EXPECT_EQ(Count(rendered, "<dict>"), 90);

  dicts = launchdCalendarDicts(testenv::Cron("* * * * *"));
  ASSERT_TRUE(dicts.has_value());
  // All wildcards give one entry with no keys, written as a single dict with no array around it.
  EXPECT_EQ(renderCalendarDicts(*dicts), "  <dict>\n  </dict>\n");

  EXPECT_EQ(launchdCalendarDicts(testenv::Cron("*/5 * * * 0-6"))->size(), 84u);
  // 60 times 24 gives 1440 entries, over the limit, while 90 was accepted above.
  dicts = launchdCalendarDicts(testenv::Cron("0-59 0-23 * * *"));
  ASSERT_FALSE(dicts.has_value());
  EXPECT_EQ(dicts.error().Text(),
            "launchd schedule too complex (1440 calendar entries); use --backend cron or a "
            "simpler --every/--daily-at");
}

TEST(LaunchdPlistTest, IntervalsAndEscaping) {
  ports::ScheduledJob job = testenv::NightlyJob();
  // An interval job writes StartInterval in seconds instead of a calendar.
  job.Schedule = testenv::Every(seconds(90));
  EXPECT_NE(renderLaunchdPlist(job)->find("  <key>StartInterval</key>\n  <integer>90</integer>\n"),
            std::string::npos);
  job.Schedule = testenv::Every(milliseconds(1500));
  // 1500 ms is written as 1 second.
  EXPECT_NE(renderLaunchdPlist(job)->find("<integer>1</integer>"), std::string::npos);
  // This fresh job has no LogPath set like the first test, and no StandardOutPath key is written.
  EXPECT_EQ(renderLaunchdPlist(job)->find("StandardOutPath"), std::string::npos);

  // Every argument comes back whole from a property-list reader.
  job.ConfigPath = "/etc/a&b <c> \"d\" 'e'.yaml";
  job.ExtraArgs = {"</string><string>--evil", "$(id)"};
  Result<std::string> plist = renderLaunchdPlist(job);
  ASSERT_TRUE(plist.has_value());
  // All five XML special characters are escaped inside string elements.
  EXPECT_NE(plist->find("<string>/etc/a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;.yaml</string>"),
            std::string::npos);
  testing::TempDir dir;
  fs::path file = dir.Write("job.plist", *plist);
  // plistlib joins the parsed arguments with '|' and appends StartInterval after '#'. The injected
  // closing tag and "$(id)" must come back as literal argument text.
  auto run = testing::RunProcess(
      {"python3", "-c",
       "import plistlib,sys\n"
       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
       "sys.stdout.write('|'.join(d['ProgramArguments']) + '#' + str(d['StartInterval']))",
       file.string()});
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out,
            "/usr/local/bin/velkor|sync|--config|/etc/a&b <c> \"d\" 'e'.yaml|"
            "</string><string>--evil|$(id)#1");
}

TEST(LaunchdSchedulerTest, InstallStatusRemoveThroughLaunchctl) {
  SchedEnv env;
  // The fake launchctl succeeds on every call and only has its calls recorded.
  env.Fake("launchctl", "exit 0\n");
  launchdScheduler sched(std::make_shared<execRunner>(), env.Registry(), env.host);
  Context ctx = Context::Background();
  ASSERT_FALSE(sched.Install(ctx, testenv::NightlyJob()));

  std::string label = launchdLabel("nightly");
  // A user job's plist goes under home/Library/LaunchAgents in the test folder and is named after
  // the label.
  fs::path plist = env.dir() / "home" / "Library" / "LaunchAgents" / (label + ".plist");
  std::string text = testenv::ReadAll(plist);
  EXPECT_NE(text.find("<string>" + env.LogsDir() + "/nightly.log</string>"), std::string::npos);
  // User jobs are loaded into the gui/<uid> domain.
  std::string domain = "gui/" + std::to_string(::getuid());
  // Install makes exactly one call: bootstrap with the domain and the plist path.
  EXPECT_EQ(env.Calls(), "launchctl bootstrap " + domain + " " + plist.string() + "\n");
  EXPECT_EQ(env.Registry().Load("nightly")->job.LogPath, env.LogsDir() + "/nightly.log");

  auto status = sched.Status(ctx, "nightly");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Installed);
  EXPECT_TRUE(status->Active);

  ASSERT_FALSE(sched.Remove(ctx, "nightly"));
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_FALSE(env.Registry().Load("nightly")->found);
  // Removal unloads by domain/label rather than by file.
  EXPECT_NE(env.Calls().find("launchctl bootout " + domain + "/" + label + "\n"),
            std::string::npos);

  ports::ScheduledJob sys = testenv::NightlyJob();
  sys.System = true;
  // Without elevation a system job is refused with the same text as the cron backend.
  env.elevated = false;
  EXPECT_EQ(sched.Install(ctx, sys).Text(),
            "--system requires root (Linux/macOS) or Administrator (Windows)");
  env.elevated = true;
  ASSERT_FALSE(sched.Install(ctx, sys));
  // A system job's plist goes to LaunchDaemonsDir and is loaded into the system domain.
  EXPECT_TRUE(fs::exists(fs::path(env.host.LaunchDaemonsDir) / (label + ".plist")));
  EXPECT_NE(env.Calls().find("launchctl bootstrap system "), std::string::npos);
}

}  // namespace
}  // namespace velkor::scheduler
