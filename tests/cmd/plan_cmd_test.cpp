// plan list and plan inspect over real state databases.
#include <gtest/gtest.h>

#include <string>

#include "cmd/plan_report_fixture.hpp"
#include "platform/json.hpp"
#include "transfer/infra/state/sqlite.hpp"

namespace velkor::cmd {
namespace {

using testing::ReportDB;
using testing::ReportRun;

// The printed times show UTC: At(3600) appears as 2023-11-14 23:13:20.
const Instant kT0 = Instant::FromUnix(1'700'000'000);  // 2023-11-14 22:13:20 UTC

// Offsets kT0 by whole seconds plus nanoseconds, so At(90, 500'000'000) is 90.5 s in; that is
// run-a's JSON duration_seconds and its "1m 30s" in the table.
Instant At(int64_t seconds, int64_t nanos = 0) {
  return kT0.Add(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// A text that fails to parse is reported with its content and yields a null json, so the following
// comparison fails instead of dereferencing an empty result.
nlohmann::json Parse(const std::string& text) {
  auto j = ParseJSON(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : nlohmann::json();
}

// Three runs: a finished one with rows, a running one with a long id and a
// failed one started last.
class PlanListTest : public ::testing::Test {
 protected:
  // run-a has one job and rows of 1024 and 2048 bytes (3072 in all, one failed) and finishes 90.5
  // s in; the long run starts at 1 h and never finishes; run-c starts at 2 h and fails 2 s later.
  void SetUp() override {
    db.Start("run-a", At(0));
    db.Job("run-a");
    db.Put("run-a", "k1", "null", "completed",
           {{"size", int64_t{1024}}, {"job_number", int64_t{1}}});
    db.Put("run-a", "k2", "null", "failed", {{"size", int64_t{2048}}, {"job_number", int64_t{1}}});
    db.Finish("run-a", "completed", At(90, 500'000'000));
    db.Start(kLongID, At(3600));
    db.Start("run-c", At(7200));
    db.Finish("run-c", "failed", At(7202));
  }
  // The table cuts this id to the RUN-ID column width without an ellipsis, while JSON keeps it
  // whole.
  const std::string kLongID = "run-" + std::string(46, 'x');
  ReportDB db;
};

// Rows are sorted by start time, newest first: run-c (7200 s), the long run (3600 s), run-a (0 s).
// 3072 bytes shows as "3.0 KB", so a KB is 1024 bytes, and the running run's duration shows as
// "--".
TEST_F(PlanListTest, TableIsAlignedNewestFirst) {
  ReportRun r({"plan", "list", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.Out(),
            "RUN-ID                                    STATUS     STARTED              OBJECTS  "
            "BYTES   DURATION  FAILURES  JOB\n"
            "──────                                    ──────     ────                 ───────  "
            "─────   ────────  ────────  ───\n"
            "run-c                                     failed     2023-11-15 00:13:20  0        "
            "0 B     2s        0         0\n"
            "run-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  running    2023-11-14 23:13:20  0        "
            "0 B     --        0         0\n"
            "run-a                                     completed  2023-11-14 22:13:20  2        "
            "3.0 KB  1m 30s    1         1\n");
  EXPECT_EQ(r.err.str(), "");
}

// run-c starts 7200 s after 22:13:20, which is 00:13:20 on the next UTC day, so its date is
// 2023-11-15; a running run reports a duration of 0 here rather than "--", and the output is
// indented by two spaces.
TEST_F(PlanListTest, JsonKeepsWholeIdsAndZeroDurationForRunningRuns) {
  ReportRun r({"plan", "list", "--json", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_TRUE(r.Out().starts_with("[\n  {\n    \"run_id\": \"run-c\",\n")) << r.Out();
  EXPECT_TRUE(r.Out().ends_with("]\n"));
  EXPECT_EQ(Parse(r.Out()), nlohmann::json::parse(R"([
    {"run_id": "run-c", "status": "failed", "date": "2023-11-15",
     "started_at": "2023-11-15T00:13:20Z", "objects": 0, "bytes": 0, "duration_seconds": 2,
     "failures": 0, "last_job": 0},
    {"run_id": ")" + kLongID + R"(", "status": "running", "date": "2023-11-14",
     "started_at": "2023-11-14T23:13:20Z", "objects": 0, "bytes": 0, "duration_seconds": 0,
     "failures": 0, "last_job": 0},
    {"run_id": "run-a", "status": "completed", "date": "2023-11-14",
     "started_at": "2023-11-14T22:13:20Z", "objects": 2, "bytes": 3072, "duration_seconds": 90.5,
     "failures": 1, "last_job": 1}
  ])"));
}

// An empty error field means success; an empty run list means the text "No runs found." even under
// --json. Status names are matched case-sensitively, so "Completed" is rejected, while "pending"
// is valid and simply matches nothing.
TEST_F(PlanListTest, LimitAndStatusFilters) {
  struct Case {
    platform::cli::Arguments args;
    std::string error;  // empty: success
    std::vector<std::string> runs;
  } cases[] = {
      {{"--limit", "1"}, "", {"run-c"}},
      {{"--status", "completed"}, "", {"run-a"}},
      {{"--status", "pending"}, "", {}},
      {{"--limit", "0"}, "--limit must be greater than 0", {}},
      {{"--limit", "-3"}, "--limit must be greater than 0", {}},
      {{"--status", "Completed"},
       "unknown status \"Completed\"; valid values: completed, failed, running, planned, pending",
       {}},
  };
  for (const Case& c : cases) {
    // Each case's flags come after a base that already asks for JSON, so the run ids can be read
    // back from the output.
    platform::cli::Arguments args{"plan", "list", "--json", "--state-path", db.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ReportRun r(args);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error.Text(), c.error);
      // Validation errors are printed once behind "Error: " on stderr, with no usage text, and
      // nothing goes to stdout.
      EXPECT_EQ(r.err.str(), "Error: " + c.error + "\n");  // no usage text
      EXPECT_EQ(r.Out(), "");
      continue;
    }
    ASSERT_FALSE(r.error) << r.error.Text();
    if (c.runs.empty()) {
      EXPECT_EQ(r.Out(), "No runs found.\n");
      continue;
    }
    std::vector<std::string> got;
    // Compares the ids in output order, so the newest-first order is checked along with the
    // filter.
    for (const auto& row : Parse(r.Out())) got.push_back(row["run_id"]);
    EXPECT_EQ(got, c.runs);
  }
}

// 31 runs are all listed when no limit is given; an explicit --limit 30 cuts the list to 30.
TEST(PlanListDefaultsTest, WithoutLimitEveryRunIsListed) {
  ReportDB db;
  for (int i = 0; i < 31; ++i) db.Start("run-" + std::to_string(i), At(i));
  ReportRun all({"plan", "list", "--json", "--state-path", db.path});
  ASSERT_FALSE(all.error) << all.error.Text();
  EXPECT_EQ(Parse(all.Out()).size(), 31u);
  ReportRun limited({"plan", "list", "--json", "--limit", "30", "--state-path", db.path});
  EXPECT_EQ(Parse(limited.Out()).size(), 30u);
}

// An empty database gives the same "No runs found." line with or without --json; an unknown driver
// name and a path that cannot be opened are both reported as open failures.
TEST(PlanListDefaultsTest, EmptyDatabaseAndOpenFailures) {
  ReportDB db;
  for (bool json : {false, true}) {
    platform::cli::Arguments args{"plan", "list", "--state-path", db.path};
    if (json) args.push_back("--json");
    ReportRun r(args);
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.Out(), "No runs found.\n");
  }
  ReportRun driver({"plan", "list", "--state-driver", "postgres", "--state-path", db.path});
  EXPECT_EQ(driver.error.Text(),
            "failed to open state database: unsupported state backend \"postgres\"");
  ReportRun dir({"plan", "list", "--state-path", db.path + "/under-a-file.db"});
  // Only the prefix is checked, since the rest of this message depends on how opening the path
  // fails.
  EXPECT_TRUE(dir.error.Text().starts_with("failed to open state database: ")) << dir.error.Text();
}

// run.state_path from the YAML file is used when --state-path is not given, and -f is the short
// form of --config.
TEST(PlanReportConfigTest, ConfigFileFillsUnsetFlags) {
  ReportDB db;
  db.Start("from-config", At(0));
  velkor::testing::TempDir cfg;
  const std::string file = cfg.Write("c.yaml", "run:\n  state_path: " + db.path + "\n").string();
  ReportRun r({"plan", "list", "-f", file, "--json"});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(Parse(r.Out())[0]["run_id"], "from-config");

  ReportRun missing({"plan", "inspect", "--config", (cfg.path() / "none.yaml").string()});
  // A config file that does not exist fails the command with this prefix before any state is read.
  EXPECT_TRUE(missing.error.Text().starts_with("load config file: ")) << missing.error.Text();
}

// One run with two jobs and rows of every kind the report shows.
class PlanInspectTest : public ::testing::Test {
 protected:
  // Six rows of run r1: four in job 1 (two versions of a.txt, A.txt and b:c) and two in job 2
  // (d.txt pending, e.txt excluded), sized so every total in the reports below can be traced.
  void SetUp() override {
    db.Start("r1", At(0));
    db.Job("r1");
    auto put = [&](const char* key, const char* vid, const char* status, int64_t size, int64_t job,
                   model::Fields extra = {}) {
      extra["size"] = size;
      extra["job_number"] = job;
      db.Put("r1", key, vid, status, extra);
    };
    const std::string std_class = "STANDARD";
    put("a.txt", "v1", "completed", 1000, 1, {{"storage_class", std_class}});
    put("a.txt", "v2", "glacier", 2000, 1, {{"storage_class", std::string("GLACIER")}});
    put("A.txt", "null", "completed", 500, 1,
        {{"storage_class", std_class}, {"retention_mode", std::string("GOVERNANCE")}});
    put("b:c", "null", "failed", 100, 1, {{"legal_hold", std::string("ON")}});
    db.Job("r1");
    put("d.txt", "null", "pending", 300, 2, {{"storage_class", std_class}});
    put("e.txt", "null", "excluded", 50, 2, {});
    db.Finish("r1", "completed", At(60));
  }
  ReportDB db;
};

// Total 3950 B (3.9 KB) is the sum of all six sizes, excluded row included; Transferred 1500 B is
// the two completed rows (1000 + 500). STANDARD has 3 of 6 objects (50.0%) for 1000 + 500 + 300 =
// 1800 B, shown as 1.8 KB; classes are listed by count. The case conflict covers a.txt's two
// versions and A.txt, 3500 B shown as 3.4 KB; b:c (100 B) is the unsupported key. The glacier
// version is counted in Total but in none of the status lines, which add up to 5.
TEST_F(PlanInspectTest, TextReportShowsEverySection) {
  ReportRun r({"plan", "inspect", "--run-id", "r1", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.Out(),
            "Plan Summary for Run: r1\n"
            "─────────────────────────────────────\n"
            "Status:            completed\n"
            "Started At:        2023-11-14 22:13:20\n"
            "Finished At:       2023-11-14 22:14:20\n"
            "\n"
            "Objects:\n"
            "  Total:           6\n"
            "  Pending:         1\n"
            "  Running:         0\n"
            "  Finished:        2\n"
            "  Skipped:         0\n"
            "  Failed:          1\n"
            "  Excluded:        1\n"
            "\n"
            "Data:\n"
            "  Transferred:     1.5 KB\n"
            "  Left:            2.0 KB\n"
            "  Total:           3.9 KB\n"
            "  Excluded:        50 B\n"
            "\n"
            "Storage classes detected:\n"
            "  STANDARD:             50.0%   3 objects   1.8 KB\n"
            "  (none):               33.3%   2 objects   150 B\n"
            "  GLACIER:              16.7%   1 objects   2.0 KB\n"
            "\n"
            "Object Lock:\n"
            "  Retention (GOVERNANCE):    1 versions\n"
            "  Retention (COMPLIANCE):    0 versions\n"
            "  Legal hold (ON):           1 versions\n"
            "  No lock settings:          4 versions\n"
            "\n"
            "Version History:\n"
            "  Complete History:      1 keys\n"
            "  Partial History:       1 keys    ⚠\n"
            "  Fully Skipped:         0 keys\n"
            "\n"
            "Potential issues:\n"
            "  Case conflicts:     50.0%   3 objects   3.4 KB\n"
            "  Unsupported keys:   16.7%   1 objects   100 B\n");
}

// JSON gives raw byte counts and full-precision percentages; "succeeded" is the text report's
// Finished line, and the class without a name has no storage_class key at all.
TEST_F(PlanInspectTest, JsonHasTheSameFigures) {
  ReportRun r({"plan", "inspect", "--run-id", "r1", "--json", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(Parse(r.Out()), nlohmann::json::parse(R"({
    "run_id": "r1", "status": "completed",
    "started_at": "2023-11-14T22:13:20Z", "finished_at": "2023-11-14T22:14:20Z",
    "objects": {"total": 6, "pending": 1, "running": 0, "succeeded": 2, "skipped": 0,
                "failed": 1, "excluded": 1},
    "data": {"transferred": 1500, "left": 2000, "total": 3950, "excluded": 50},
    "storage_classes": [
      {"storage_class": "STANDARD", "percent": 50, "count": 3, "total_size": 1800},
      {"percent": 33.33333333333333, "count": 2, "total_size": 150},
      {"storage_class": "GLACIER", "percent": 16.666666666666664, "count": 1, "total_size": 2000}
    ],
    "version_history": {"complete_history": 1, "partial_history": 1, "fully_skipped": 0},
    "object_lock": {"retention_governance": 1, "retention_compliance": 0, "legal_hold_on": 1,
                    "no_lock_settings": 4},
    "issues": {"case_conflicts": {"count": 3, "size": 3500, "percent": 50},
               "unsupported": {"count": 1, "size": 100, "percent": 16.666666666666664}}
  })"));
}

// With --incremental only job 2's rows count: d.txt and e.txt, 300 + 50 = 350 B. Sections with
// nothing to show are left out entirely, in text and JSON alike.
TEST_F(PlanInspectTest, IncrementalCoversOnlyTheLatestJob) {
  ReportRun r({"plan", "inspect", "--run-id", "r1", "--incremental", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  const std::string out = r.Out();
  EXPECT_NE(out.find("Job:               2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Total:           2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Pending:         1\n"), std::string::npos) << out;
  // Job 2 has no locks, no history and no key problems.
  EXPECT_EQ(out.find("Object Lock:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Version History:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Potential issues:"), std::string::npos) << out;

  ReportRun j(
      {"plan", "inspect", "--run-id", "r1", "--incremental", "--json", "--state-path", db.path});
  nlohmann::json doc = Parse(j.Out());
  EXPECT_EQ(doc["objects"]["total"], 2);
  EXPECT_EQ(doc["data"]["total"], 350);
  EXPECT_FALSE(doc.contains("object_lock"));
  EXPECT_FALSE(doc.contains("version_history"));
  EXPECT_FALSE(doc.contains("issues"));
}

// This run has no job and is never finished, so it has no finish time; its three pending rows of
// 100 B count toward Total but leave Left at 0, and, having no class, they are all "(none)" at
// 100%.
TEST(PlanInspectRunsTest, RunningPlanOnlyRunShowsNothingLeft) {
  ReportDB db;
  db.Start("plan-only", At(0, 250'000'000));
  for (const char* key : {"x", "y", "z"}) {
    db.Put("plan-only", key, "null", "pending", {{"size", int64_t{100}}});
  }
  ReportRun r({"plan", "inspect", "--run-id", "plan-only", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  const std::string out = r.Out();
  EXPECT_NE(out.find("  Left:            0 B\n  Total:           300 B\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Finished At:"), std::string::npos) << out;
  EXPECT_NE(out.find("  (none):              100.0%   3 objects   300 B\n"), std::string::npos)
      << out;

  ReportRun j({"plan", "inspect", "--run-id", "plan-only", "--json", "--state-path", db.path});
  nlohmann::json doc = Parse(j.Out());
  EXPECT_FALSE(doc.contains("finished_at"));
  // The 250 ms start offset is kept as a fractional second, with trailing zeros dropped.
  EXPECT_EQ(doc["started_at"], "2023-11-14T22:13:20.25Z");
  EXPECT_EQ(doc["data"]["left"], 0);
  EXPECT_EQ(doc["storage_classes"][0]["percent"], 100);
  EXPECT_FALSE(doc["storage_classes"][0].contains("storage_class"));
}

// An unknown run id fails with the database's no-rows error wrapped so that Is still matches it,
// and prints nothing on stdout; a missing --run-id is a validation error.
TEST(PlanInspectRunsTest, MissingRunAndMissingRunID) {
  ReportDB db;
  ReportRun missing({"plan", "inspect", "--run-id", "nope", "--state-path", db.path});
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(Is(missing.error, state::sqlite::ErrNoRows()));
  EXPECT_EQ(missing.error.Text(), "failed to get run status: sql: no rows in result set");
  EXPECT_EQ(missing.Out(), "");

  ReportRun no_id({"plan", "inspect", "--state-path", db.path});
  EXPECT_EQ(no_id.error.Text(), "--run-id is required");
  EXPECT_EQ(no_id.err.str(), "Error: --run-id is required\n");
}

// Text output drops the escape byte itself and leaves the rest of the id visible, here
// "evil[2Jrun".
TEST(PlanInspectRunsTest, ControlCharactersFromTheDatabaseNeverReachTheTerminal) {
  ReportDB db;
  const std::string id = "evil\x1b[2Jrun";
  db.Start(id, At(0));
  ReportRun list({"plan", "list", "--state-path", db.path});
  EXPECT_EQ(list.Out().find('\x1b'), std::string::npos);
  EXPECT_NE(list.Out().find("evil[2Jrun"), std::string::npos) << list.Out();
  ReportRun inspect({"plan", "inspect", "--run-id", id, "--state-path", db.path});
  ASSERT_FALSE(inspect.error) << inspect.error.Text();
  EXPECT_EQ(inspect.Out().find('\x1b'), std::string::npos);
  // JSON escapes them instead, so the id survives intact.
  ReportRun json({"plan", "list", "--json", "--state-path", db.path});
  EXPECT_EQ(Parse(json.Out())[0]["run_id"], id);
}

}  // namespace
}  // namespace velkor::cmd
