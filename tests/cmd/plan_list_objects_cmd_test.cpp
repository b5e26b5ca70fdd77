// plan list objects over real state databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/plan_report_fixture.hpp"
#include "platform/json.hpp"

namespace velkor::cmd {
namespace {

using testing::ReportDB;
using testing::ReportRun;

// Used as mtime and start time; table cells print it to the minute, as 2023-11-14 22:13.
const Instant kMtime = Instant::FromUnix(1'700'000'000);  // 2023-11-14 22:13:20 UTC

// The keys listed by a JSON run of the command (or the error text).
std::vector<std::string> Keys(const std::string& path, platform::cli::Arguments extra) {
  // The command always runs for run "r" with --json; an error becomes a single "error: ..." entry
  // and "No objects found." an empty list, so each case compares one vector.
  platform::cli::Arguments args{"plan", "list",   "objects",      "--run-id",
                                "r",    "--json", "--state-path", path};
  args.insert(args.end(), extra.begin(), extra.end());
  ReportRun r(args);
  if (r.error) return {"error: " + r.error.Text()};
  if (r.Out() == "No objects found.\n") return {};
  std::vector<std::string> keys;
  auto doc = ParseJSON(r.Out());
  EXPECT_TRUE(doc) << r.Out();
  for (const auto& row : *doc) keys.push_back(row["key"]);
  return keys;
}

class PlanListObjectsTest : public ::testing::Test {
 protected:
  // Ten rows for run "r" plus one under "other", which must never appear: Photo.JPG is listed only
  // once.
  void SetUp() override {
    auto put = [&](const char* key, const char* vid, const char* status, int64_t size,
                   model::Fields extra = {}) {
      extra["size"] = size;
      db.Put("r", key, vid, status, extra);
    };
    put("Photo.JPG", "null", "completed", 100, {{"storage_class", std::string("STANDARD")}});
    put("photo.jpg", "null", "failed", 200, {{"storage_class", std::string("GLACIER")}});
    put("\xc3\x84rger.txt", "null", "pending", 10, {});  // Ärger.txt
    put("\xc3\xa4rger.txt", "null", "pending", 20, {});  // ärger.txt
    put("q?.txt", "null", "skipped", 30, {});
    put("tab\tkey", "null", "excluded", 40, {});
    put("v.txt", "v1", "completed", 50, {});
    put("v.txt", "v2", "glacier", 60, {});
    put("w.txt", "null", "unsupported_key", 70, {});
    put("y.txt", "null", "running", 80, {});
    db.Put("other", "Photo.JPG", "null", "completed", {});
  }
  ReportDB db;
};

// Keys come sorted by byte value, so capitals precede lower case and the UTF-8 keys starting with
// 0xC3 come last. Status words ignore case and surrounding blanks and are joined with "+"; "all"
// next to another word gives only that word's rows, and a bare "+" acts as all. finished matches
// completed rows, while completed itself is rejected. --unsupported goes by the key text, not the
// unsupported_key status, so w.txt is not listed.
TEST_F(PlanListObjectsTest, StatusWordsAndFilters) {
  struct Case {
    platform::cli::Arguments args;
    std::vector<std::string> keys;
  } cases[] = {
      {{"all"},
       {"Photo.JPG", "photo.jpg", "q?.txt", "tab\tkey", "v.txt", "v.txt", "w.txt", "y.txt",
        "\xc3\x84rger.txt", "\xc3\xa4rger.txt"}},
      {{" Pending + Failed "}, {"photo.jpg", "\xc3\x84rger.txt", "\xc3\xa4rger.txt"}},
      {{"finished"}, {"Photo.JPG", "v.txt"}},
      {{"all+failed"}, {"photo.jpg"}},
      {{"+"},
       {"Photo.JPG", "photo.jpg", "q?.txt", "tab\tkey", "v.txt", "v.txt", "w.txt", "y.txt",
        "\xc3\x84rger.txt", "\xc3\xa4rger.txt"}},
      {{"glacier+unsupported_key"}, {"v.txt", "w.txt"}},
      {{"completed"},
       {"error: unknown status \"completed\"; valid values: all, pending, running, finished, "
        "skipped, failed, excluded, glacier, unsupported_key"}},
      {{"all", "--storage-class", "GLACIER"}, {"photo.jpg"}},
      {{"all", "--storage-class", "glacier"}, {}},
      // Full Unicode case mapping: Ärger.txt and ärger.txt conflict too.
      {{"all", "--case-conflict"},
       {"Photo.JPG", "photo.jpg", "\xc3\x84rger.txt", "\xc3\xa4rger.txt"}},
      // Only the selected rows take part: one side alone is no conflict.
      {{"finished", "--case-conflict"}, {}},
      {{"all", "--unsupported"}, {"q?.txt", "tab\tkey"}},
      {{"all", "--partial-history"}, {"v.txt", "v.txt"}},
      {{"finished", "--partial-history"}, {"v.txt"}},
      {{"all", "--unsupported", "--case-conflict"},
       {"error: flags --case-conflict, --unsupported cannot be used together"}},
  };
  // Prints the case's arguments when the keys differ, since no case has its own name.
  for (const Case& c : cases) {
    EXPECT_EQ(Keys(db.path, c.args), c.keys) << ::testing::PrintToString(c.args);
  }
}

// Unlike plan inspect, an unknown run id here is no error: it prints "No objects found.", with
// JSON on or off.
TEST_F(PlanListObjectsTest, RequiredRunIDAndUnknownRun) {
  ReportRun no_id({"plan", "list", "objects", "all", "--state-path", db.path});
  EXPECT_EQ(no_id.error.Text(), "--run-id is required");
  EXPECT_EQ(no_id.err.str(), "Error: --run-id is required\n");
  for (const char* json : {"--json", "--json=false"}) {
    ReportRun unknown(
        {"plan", "list", "objects", "all", "--run-id", "nope", json, "--state-path", db.path});
    ASSERT_FALSE(unknown.error) << unknown.error.Text();
    EXPECT_EQ(unknown.Out(), "No objects found.\n");
  }
}

// Column widths are 40 for KEY, 10 for SIZE, 32 for ETAG, 15 for STORAGE CLASS, 16 for each time
// and 10 for STATUS, set apart by two blanks. Times are cut to the minute, so 61 s after 22:13:20
// prints as 22:14; missing values print "-" and a row without class "(none)". Both version ids are
// "null" and a legal hold of OFF sets no lock, so the VERSION, LATEST and OBJECT LOCK columns stay
// out; 2048 + 10 B totals "2.0 KB".
TEST(PlanListObjectsTableTest, PlainRowsShowNoOptionalColumns) {
  ReportDB db;
  db.Put("r", "a.txt", "null", "completed",
         {{"size", int64_t{2048}},
          {"etag", std::string("abc")},
          {"mtime", kMtime},
          {"storage_class", std::string("STANDARD")},
          {"started_at", kMtime},
          {"finished_at", kMtime.Add(std::chrono::seconds(61))}});
  db.Put("r", "b\x1b[31m.txt", "null", "pending",
         {{"size", int64_t{10}}, {"legal_hold", std::string("OFF")}});
  ReportRun r({"plan", "list", "objects", "all", "--run-id", "r", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  // Builds a rule of n box-drawing characters, so its length counts characters, not the bytes each
  // takes in UTF-8.
  auto rule = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "─";
    return s;
  };
  const std::string k40 = rule(40);
  EXPECT_EQ(r.Out(),
            "KEY" + std::string(39, ' ') + "SIZE" + std::string(8, ' ') + "ETAG" +
                std::string(30, ' ') +
                "STORAGE CLASS    MODIFIED          STARTED           "
                "FINISHED          STATUS\n" +
                k40 + "  " + rule(10) + "  " + rule(32) + "  " + rule(15) + "  " + rule(16) + "  " +
                rule(16) + "  " + rule(16) + "  " + rule(10) + "\n" + "a.txt" +
                std::string(37, ' ') + "2.0 KB      abc" + std::string(31, ' ') +
                "STANDARD         2023-11-14 22:13  2023-11-14 22:13  2023-11-14 22:14  "
                "completed\n" +
                "b[31m.txt" + std::string(33, ' ') + "10 B        -" + std::string(33, ' ') +
                "(none)           -                 -                 -                 pending\n"
                "\n"
                "Total: 2 objects, 2.0 KB\n");
}

// A real version id, a non-latest row, a delete marker, lock settings and an error each bring in
// their column. Long cells are cut with "...": 32 version characters become 13 + "...", a
// 34-character etag becomes 29 + "..." and a 70-character error becomes 57 + "...".
TEST(PlanListObjectsTableTest, VersionLockAndErrorColumnsAppearWhenNeeded) {
  ReportDB db;
  const std::string vid32(32, 'v');
  const std::string etag34(34, 'e');
  const std::string error(70, 'x');
  db.Put("r", "a", "null", "completed", {{"size", int64_t{1}}});
  db.Put("r", "b", vid32, "failed",
         {{"size", int64_t{2}},
          {"etag", etag34},
          {"error", error},
          {"is_latest", false},
          {"retention_mode", std::string("GOVERNANCE")},
          {"retention_until", Instant::FromUnix(1'896'048'000)},  // 2030-01-31
          {"legal_hold", std::string("ON")}});
  db.Put("r", "c", "v9", "completed",
         {{"size", int64_t{3}}, {"is_delete_marker", true}, {"legal_hold", std::string("ON")}});
  ReportRun r({"plan", "list", "objects", "all", "--run-id", "r", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  std::vector<std::string> lines;
  std::string out = r.Out();
  // The output ends with a newline, so this split leaves no empty last element: header, rule,
  // three rows, a blank line and the total make 7 lines.
  for (size_t start = 0; start < out.size();) {
    size_t nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 7u) << out;
  // Cells are separated by at least two blanks; split on that.
  auto cells = [](const std::string& line) {
    std::vector<std::string> c;
    size_t start = 0;
    while (start < line.size()) {
      size_t gap = line.find("  ", start);
      c.push_back(line.substr(start, gap - start));
      if (gap == std::string::npos) break;
      start = line.find_first_not_of(' ', gap);
    }
    return c;
  };
  EXPECT_EQ(cells(lines[0]),
            (std::vector<std::string>{"KEY", "VERSION", "LATEST", "SIZE", "ETAG", "STORAGE CLASS",
                                      "MODIFIED", "STARTED", "FINISHED", "STATUS", "OBJECT LOCK",
                                      "ERROR"}));
  // Row a has no error text, so only 11 cells come out of its line.
  EXPECT_EQ(cells(lines[2]), (std::vector<std::string>{"a", "-", "yes", "1 B", "-", "(none)", "-",
                                                       "-", "-", "completed", "-"}));
  EXPECT_EQ(cells(lines[3]), (std::vector<std::string>{
                                 "b", std::string(13, 'v') + "...", "no", "2 B",
                                 std::string(29, 'e') + "...", "(none)", "-", "-", "-", "failed",
                                 "GOV 2030-01-31 + HOLD", std::string(57, 'x') + "..."}));
  // A delete marker shows "del" in LATEST, and a hold with no retention shows just "HOLD".
  EXPECT_EQ(cells(lines[4]), (std::vector<std::string>{"c", "v9", "del", "3 B", "-", "(none)", "-",
                                                       "-", "-", "completed", "HOLD"}));
  EXPECT_EQ(lines[6], "Total: 3 objects, 6 B");
}

TEST(PlanListObjectsTableTest, JsonCopiesRowsAndDropsTheNullVersion) {
  ReportDB db;
  db.Put("r", "a<b", "null", "completed",
         {{"size", int64_t{5}}, {"mtime", kMtime}, {"storage_class", std::string("STANDARD")}});
  db.Put("r", "b", "v1", "failed",
         {{"size", int64_t{6}},
          {"error", std::string("boom")},
          {"is_delete_marker", true},
          {"is_latest", false},
          {"retention_mode", std::string("COMPLIANCE")},
          {"retention_until", kMtime},
          {"legal_hold", std::string("OFF")}});
  ReportRun r(
      {"plan", "list", "objects", "all", "--run-id", "r", "--json", "--state-path", db.path});
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_NE(r.Out().find("\"key\": \"a\\u003cb\""), std::string::npos) << r.Out();
  auto doc = ParseJSON(r.Out());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, nlohmann::json::parse(R"([
    {"key": "a<b", "size": 5, "storage_class": "STANDARD", "status": "completed",
     "is_latest": true, "mtime": "2023-11-14T22:13:20Z"},
    {"key": "b", "size": 6, "storage_class": "", "status": "failed", "error": "boom",
     "version_id": "v1", "is_latest": false, "is_delete_marker": true,
     "retention_mode": "COMPLIANCE", "retain_until": "2023-11-14T22:13:20Z", "legal_hold": "OFF"}
  ])"));
}

}  // namespace
}  // namespace velkor::cmd
