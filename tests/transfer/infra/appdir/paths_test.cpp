/*
 * Tests the app home resolution and the schedule registry against real temp folders, with
 * environment variables set per test through ScopedEnv. Home, LogsDir and SchedulesDir read a
 * trimmed VELKOR_HOME or fall back to $HOME/.velkor, and they create missing folders as 0700.
 * NewRegistry builds on the same home and keeps one JSON file per job under its "schedules"
 * folder. The registry tests call Save, Load, List and Delete in turn, then read the stored files
 * back to check the on-disk format, file modes and error texts.
 */
#include "transfer/infra/appdir/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/quote.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velkor::appdir {
namespace {

namespace fs = std::filesystem;
using velkor::testing::ScopedEnv;
using velkor::testing::TempDir;

// Keeps the setuid, setgid and sticky bits as well as the permission bits, so an unexpected extra
// bit also fails a comparison such as 0700.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// If parsing fails, the test is marked failed but still gets a default Schedule, so the calling
// test keeps running.
value::Schedule Cron(const char* text) {
  Result<value::Schedule> s = value::ParseCron(text);
  EXPECT_TRUE(s.has_value());
  return s.value_or(value::Schedule{});
}

ports::ScheduledJob NightlyJob() {
  ports::ScheduledJob job;
  job.Name = "nightly";
  job.ConfigPath = "/etc/velkor/a<b>&c.yaml";
  job.BinaryPath = "/usr/bin/velkor";
  job.Schedule = Cron("0 2 * * *");
  job.Backend = ports::SchedulerBackend(ports::kBackendCron);
  // ExtraArgs stays unset here, and the stored format writes it as null.
  job.LogPath = "";
  // The 123450000 nanoseconds are stored with their trailing zeros dropped, as .12345.
  job.CreatedAt = Instant::FromUnix(1718000000, 123450000);
  return job;
}

TEST(HomeTest, UsesTrimmedVelkorHomeAndCreatesItPrivate) {
  TempDir tmp;
  fs::path home = tmp.path() / "srv" / "velkor-home";
  // The leading spaces and trailing tab must be trimmed away. Neither the home nor its parent
  // "srv" exists yet.
  ScopedEnv env("VELKOR_HOME", "  " + home.string() + " \t");
  Result<std::string> got = Home();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, home.string());
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_EQ(ModeOf(home), 0700u);
  // The missing parent is created with the same 0700 mode as the home.
  EXPECT_EQ(ModeOf(home.parent_path()), 0700u);

  // Resolves under the same home and creates "logs" when needed.
  Result<std::string> logs = LogsDir();
  ASSERT_TRUE(logs.has_value());
  EXPECT_EQ(*logs, (home / "logs").string());
  EXPECT_EQ(ModeOf(*logs), 0700u);
}

TEST(HomeTest, ExistingHomeKeepsItsMode) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "h");
  fs::permissions(tmp.path() / "h", fs::perms(0750));
  ScopedEnv env("VELKOR_HOME", (tmp.path() / "h").string());
  // An existing home keeps its 0750 mode. Only the newly created "schedules" folder gets 0700.
  ASSERT_TRUE(SchedulesDir().has_value());
  EXPECT_EQ(ModeOf(tmp.path() / "h"), 0750u);
  EXPECT_EQ(ModeOf(tmp.path() / "h" / "schedules"), 0700u);
}

TEST(HomeTest, FallsBackToUserHome) {
  TempDir tmp;
  // A blank VELKOR_HOME counts as unset, so resolution falls through to HOME.
  ScopedEnv velkor_home("VELKOR_HOME", " ");
  ScopedEnv user_home("HOME", tmp.str() + "/");
  Result<std::string> got = Home();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The trailing slash on HOME does not end up doubled in the result.
  EXPECT_EQ(*got, (tmp.path() / ".velkor").string());
  EXPECT_EQ(ModeOf(*got), 0700u);
}

TEST(HomeTest, Failures) {
  {
    ScopedEnv velkor_home("VELKOR_HOME", std::nullopt);
    ScopedEnv user_home("HOME", std::nullopt);
    Result<std::string> got = Home();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "resolve user home: $HOME is not defined");
  }
  TempDir tmp;
  tmp.Write("file", "x");
  // This path lies below a regular file, so mkdir fails whatever the permissions are.
  std::string blocked = (tmp.path() / "file" / "home").string();
  {
    ScopedEnv env("VELKOR_HOME", blocked);
    Result<std::string> got = Home();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("create app home \"" + blocked + "\": mkdir "))
        << got.error().Text();
  }
  {
    // "schedules" exists as a file, so the registry cannot be created.
    tmp.Write("h2/schedules", "x");
    ScopedEnv env("VELKOR_HOME", (tmp.path() / "h2").string());
    Result<Registry> reg = NewRegistry();
    ASSERT_FALSE(reg.has_value());
    EXPECT_TRUE(reg.error().Text().starts_with("create \"" +
                                               (tmp.path() / "h2" / "schedules").string() + "\": "))
        << reg.error().Text();
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  // tmp_ is declared before env_, so it is built first and its path exists when env_ sets
  // VELKOR_HOME. env_ is also destroyed first, which restores the variable before the folder is
  // removed.
  RegistryTest() : env_("VELKOR_HOME", tmp_.str()) {}

  Registry Open() {
    Result<Registry> reg = NewRegistry();
    EXPECT_TRUE(reg.has_value());
    // The registry directory is always the "schedules" folder under the resolved home.
    EXPECT_EQ(reg->Dir(), (tmp_.path() / "schedules").string());
    return *reg;
  }
  std::string Entry(const std::string& name) { return tmp_.Read("schedules/" + name + ".json"); }

  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(RegistryTest, SaveWritesTheStoredFormat) {
  Registry reg = Open();
  // Save returns an Error that is false on success.
  ASSERT_FALSE(reg.Save(NightlyJob()));
  EXPECT_EQ(Entry("nightly"),
            R"({
  "Name": "nightly",
  "ConfigPath": "/etc/velkor/a\u003cb\u003e\u0026c.yaml",
  "BinaryPath": "/usr/bin/velkor",
  "Schedule": {
    "Minutes": [
      0
    ],
    "Hours": [
      2
    ],
    "DaysOfMonth": null,
    "Months": null,
    "DaysOfWeek": null,
    "Interval": 0
  },
  "Backend": "cron",
  "System": false,
  "LogPath": "",
  "ExtraArgs": null,
  "CreatedAt": "2024-06-10T06:13:20.12345Z"
})");
  // Entries are written with mode 0600.
  EXPECT_EQ(ModeOf(tmp_.path() / "schedules" / "nightly.json"), 0600u);

  ports::ScheduledJob hourly = NightlyJob();
  hourly.Name = "hourly";
  // A one-hour interval is stored in nanoseconds: 3600 s × 10^9 = 3600000000000. Every cron field
  // is then null.
  hourly.Schedule = *value::ParseEvery(std::chrono::hours(1));
  hourly.ExtraArgs = {"--brief", "--ui=false"};
  hourly.System = true;
  ASSERT_FALSE(reg.Save(hourly));
  std::string text = Entry("hourly");
  EXPECT_NE(text.find(R"("Minutes": null,
    "Hours": null,
    "DaysOfMonth": null,
    "Months": null,
    "DaysOfWeek": null,
    "Interval": 3600000000000)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("ExtraArgs": [
    "--brief",
    "--ui=false"
  ],)"),
            std::string::npos)
      << text;

  // Only the two entries are left: no temp files.
  size_t files = 0;
  // A count of exactly two shows that Save left no temporary file behind after either write.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp_.path() / "schedules")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(RegistryTest, RoundTripReplaceAndDelete) {
  Registry reg = Open();
  ports::ScheduledJob job = NightlyJob();
  job.ExtraArgs = {"--parallel", "8"};
  job.LogPath = "/var/log/velkor.log";
  ASSERT_FALSE(reg.Save(job));

  // Load reports a stored entry by setting found to true and returning the decoded job.
  Result<Registry::Loaded> got = reg.Load("nightly");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->job, job);

  job.Schedule = Cron("*/15 * * * 1-5");
  ASSERT_FALSE(reg.Save(job));
  got = reg.Load("nightly");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->job.Schedule.Cron(), "0,15,30,45 * * * 1,2,3,4,5");

  Result<std::vector<ports::ScheduledJob>> all = reg.List();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], job);

  ASSERT_FALSE(reg.Delete("nightly"));
  // A missing entry is not an error: found is false and job is default-constructed.
  got = reg.Load("nightly");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->found);
  EXPECT_EQ(got->job, ports::ScheduledJob{});
  // Deleting an absent name returns no error, whether it was removed before or never saved.
  EXPECT_FALSE(reg.Delete("nightly"));
  EXPECT_FALSE(reg.Delete("never-saved"));
}

TEST_F(RegistryTest, ListSortsByStoredNameAndIgnoresOtherFiles) {
  Registry reg = Open();
  // The file name does not decide the job's name. b.json holds "alpha" and a.json holds "zulu",
  // and List sorts by the stored Name.
  tmp_.Write("schedules/b.json", R"({"Name": "alpha"})");
  // Field names in lower or upper case still decode, an unknown field is ignored, and an absent
  // CreatedAt is left zero.
  tmp_.Write("schedules/a.json", R"({"name": "zulu", "BACKEND": "systemd", "Unknown": [1]})");
  // Files without the .json suffix and a folder named old.json are skipped. "..json" holds broken
  // JSON, yet List still succeeds, so it is skipped before any decoding.
  tmp_.Write("schedules/notes.txt", "not an entry");
  fs::create_directory(tmp_.path() / "schedules" / "old.json");
  tmp_.Write("schedules/..json", "{");

  Result<std::vector<ports::ScheduledJob>> all = reg.List();
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "alpha");
  EXPECT_EQ((*all)[1].Name, "zulu");
  EXPECT_EQ((*all)[1].Backend, ports::kBackendSystemd);
  EXPECT_TRUE((*all)[1].CreatedAt.IsZero());

  // Without the schedules folder, List returns an empty list rather than an error.
  fs::remove_all(tmp_.path() / "schedules");
  all = reg.List();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
}

TEST_F(RegistryTest, CorruptEntryFailsLoadAndList) {
  Registry reg = Open();
  ASSERT_FALSE(reg.Save(NightlyJob()));
  // One undecodable entry fails the whole List, and the error names the entry by its file stem.
  tmp_.Write("schedules/x.json", "{");
  Result<std::vector<ports::ScheduledJob>> all = reg.List();
  ASSERT_FALSE(all.has_value());
  EXPECT_TRUE(all.error().Text().starts_with("decode registry entry \"x\": "))
      << all.error().Text();

  // Each text is valid JSON of the wrong shape or type: a top-level array, a numeric Name, a
  // string flag, a fractional minute, an Interval given as text, a numeric argument and an
  // unparsable timestamp.
  const std::vector<std::string> bad = {
      R"([1, 2])",
      R"({"Name": 5})",
      R"({"System": "yes"})",
      R"({"Schedule": {"Minutes": [1.5]}})",
      R"({"Schedule": {"Interval": "1h"}})",
      R"({"ExtraArgs": [1]})",
      R"({"CreatedAt": "yesterday"})",
  };
  for (const std::string& text : bad) {
    tmp_.Write("schedules/y.json", text);
    Result<Registry::Loaded> got = reg.Load("y");
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().Text().starts_with("decode registry entry \"y\": ")) << text;
  }
}

TEST_F(RegistryTest, UnreadableEntryIsAReadError) {
  Registry reg = Open();
  // A folder in the entry's place makes the read itself fail. This is reported as a read error,
  // not as "not found" and not as undecodable.
  fs::create_directory(tmp_.path() / "schedules" / "d.json");
  Result<Registry::Loaded> got = reg.Load("d");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("read registry entry \"d\": ")) << got.error().Text();
}

TEST_F(RegistryTest, LongNamesFitTheTempFile) {
  Registry reg = Open();
  ports::ScheduledJob job = NightlyJob();
  // Save still succeeds when the final file name is 255 bytes, so whatever file it writes on the
  // way must fit as well.
  job.Name = std::string(250, 'n');  // 255 bytes with ".json"
  ASSERT_FALSE(reg.Save(job));
  Result<Registry::Loaded> got = reg.Load(job.Name);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->job, job);
}

TEST_F(RegistryTest, RefusesNamesThatLeaveTheFolder) {
  Registry reg = Open();
  // Empty names, dot names and names with a slash are refused by every operation. This includes
  // Delete, which otherwise succeeds on unknown names.
  for (const char* name : {".", "..", "", "a/b", "../x"}) {
    SCOPED_TRACE(name);
    ports::ScheduledJob job = NightlyJob();
    job.Name = name;
    Error err = reg.Save(job);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "invalid job name " + Quote(name));
    EXPECT_FALSE(reg.Load(name).has_value());
    EXPECT_TRUE(reg.Delete(name));
  }
  // "../x" never reached the home folder as x.json.
  EXPECT_FALSE(fs::exists(tmp_.path() / "x.json"));
  // Dashes and inner dots are still valid in a name.
  EXPECT_FALSE(reg.Save([] {
    ports::ScheduledJob job = NightlyJob();
    job.Name = "nightly-backup.v2";
    return job;
  }()));
}

}  // namespace
}  // namespace velkor::appdir
