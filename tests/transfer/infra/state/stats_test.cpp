// Statistics, key analyses and report lists over one small fixture whose
// answers are worked out by hand below.
#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "transfer/infra/state/state_test_util.hpp"

namespace velkor::state {
namespace {

using repositories::StorageClassCount;

// One fixture row as the store receives it. SetUp adds a field only for a non-null text, so
// nullptr leaves the column unset while "" stores an empty text, and several tests expect the two
// to be treated alike.
struct FixtureRow {
  const char* key;
  const char* vid;
  const char* status;
  int64_t size;
  int64_t job;
  const char* storage_class;  // nullptr: column left NULL
  const char* retention;
  const char* hold;
  const char* verified;
};

// Run "r", jobs 1 and 2. Row numbers are used in the comments of the tests.
const FixtureRow kRows[] = {
    /*1*/ {"a.txt", "v1", "completed", 100, 1, "STANDARD", "GOVERNANCE", "ON", "matched"},
    /*2*/ {"a.txt", "v2", "glacier", 200, 2, "GLACIER", nullptr, nullptr, nullptr},
    /*3*/ {"A.txt", "", "completed", 10, 2, "STANDARD", "COMPLIANCE", "OFF", "Mismatched:abc"},
    /*4*/ {"b.txt", "", "skipped", 50, 2, nullptr, nullptr, nullptr, nullptr},
    /*5*/ {"c.txt", "v1", "glacier", 300, 2, "GLACIER", nullptr, "OFF", nullptr},
    /*6*/ {"c.txt", "v2", "glacier", 400, 1, "GLACIER", nullptr, nullptr, nullptr},
    /*7*/ {"d:e", "", "failed", 5, 2, "STANDARD", "", "", "matched"},
    /*8*/ {"f.txt", "", "excluded", 7, 1, "", nullptr, nullptr, nullptr},
    /*9*/ {"g.txt", "", "pending", 1, 2, "STANDARD", nullptr, nullptr, nullptr},
    /*10*/ {"h\tx", "", "running", 2, 2, "STANDARD", nullptr, "ON", nullptr},
    /*11*/ {"i?.txt", "", "unsupported_key", 3, 2, "STANDARD", nullptr, nullptr, nullptr},
    /*12*/ {"j.txt", "", "completed", 20, 2, "STANDARD", nullptr, nullptr, "error:timeout"},
    /*13*/ {"k.txt", "", "completed", 30, 2, "STANDARD", nullptr, nullptr, ""},
    /*14*/ {"m.txt", "v1", "excluded", 8, 2, nullptr, nullptr, nullptr, nullptr},
    /*15*/ {"m.txt", "v2", "glacier", 9, 2, "GLACIER", nullptr, nullptr, nullptr},
    /*16*/ {"n.txt", "v1", "skipped", 11, 1, "STANDARD", nullptr, nullptr, nullptr},
    /*17*/ {"n.txt", "v2", "glacier", 12, 2, "GLACIER", nullptr, nullptr, nullptr},
    /*18*/ {"\xC3\x84.txt", "", "completed", 13, 2, "STANDARD", nullptr, nullptr, nullptr},
    /*19*/ {"\xC3\xA4.txt", "", "completed", 14, 2, "STANDARD", nullptr, nullptr, nullptr},
    /*20*/ {"\xC3\xBC\\x.txt", "", "completed", 15, 2, "STANDARD", nullptr, nullptr, "matched"},
};

// The manual clock's start; every run time checked in RunSummariesNewestFirst is an offset from
// it.
const Instant kT0 = Instant::FromUnix(1'700'000'000);

class StatsTest : public testing::StoreTest {
 protected:
  // Replaces the base SetUp so the store is opened once, with the manual clock, before the twenty
  // rows of run "r" are written.
  void SetUp() override {
    store_ = Open(clock_.AsClock());
    for (const FixtureRow& r : kRows) {
      // Size and job number are set on every row; the four optional texts follow.
      model::Fields f{{"size", r.size}, {"job_number", r.job}};
      if (r.storage_class) f["storage_class"] = std::string(r.storage_class);
      if (r.retention) f["retention_mode"] = std::string(r.retention);
      if (r.hold) f["legal_hold"] = std::string(r.hold);
      if (r.verified) f["verified"] = std::string(r.verified);
      // Put asserts success, so a rejected fixture row stops SetUp at once.
      Put("r", r.key, r.vid, r.status, f);
    }
    // Two rows of a second run whose keys differ only in case. Their 1000-byte sizes would show at
    // once in any figure for "r" that took in other runs, and "X.TXT" is also queried for a case
    // conflict below.
    Put("other", "x.txt", "", "completed", {{"size", int64_t{1000}}});
    Put("other", "X.TXT", "", "glacier", {{"size", int64_t{1000}}});
  }
  // Stays at kT0 until a test calls Advance.
  velkor::testing::ManualClock clock_{kT0};
};

// The twenty sizes add to 1210. The five glacier rows (2 5 6 15 17) and the unsupported_key row 11
// count in the totals but in none of the status buckets, so the buckets cover 7+1+1+1+2+2 = 14
// rows.
TEST_F(StatsTest, ObjectStats) {
  model::ObjectStats run;
  run.TotalCount = 20;
  run.TotalBytes = 1210;
  run.SucceededCount = 7;  // rows 1 3 12 13 18 19 20
  // Succeeded bytes: 100+10+20+30+13+14+15 = 202.
  run.DoneBytes = 202;
  run.PendingCount = 1, run.PendingBytes = 1;
  run.RunningCount = 1, run.RunningBytes = 2;
  run.FailedCount = 1, run.FailedBytes = 5;
  run.SkippedCount = 2, run.SkippedBytes = 61;    // rows 4 16
  run.ExcludedCount = 2, run.ExcludedBytes = 15;  // rows 8 14
  EXPECT_EQ(store_->ObjectStats("r").value(), run);

  model::ObjectStats job2;  // without rows 1 6 8 16
  job2.TotalCount = 16;
  // 1210 minus rows 1 6 8 16 (100+400+7+11) gives 692; done bytes lose row 1's 100, leaving 102.
  job2.TotalBytes = 692;
  job2.SucceededCount = 6;
  job2.DoneBytes = 102;
  job2.PendingCount = 1, job2.PendingBytes = 1;
  job2.RunningCount = 1, job2.RunningBytes = 2;
  job2.FailedCount = 1, job2.FailedBytes = 5;
  job2.SkippedCount = 1, job2.SkippedBytes = 50;
  job2.ExcludedCount = 1, job2.ExcludedBytes = 8;
  EXPECT_EQ(store_->ObjectStatsByJob("r", 2).value(), job2);

  // The expected 5 and 1 equal the fixture's counts of glacier rows and unsupported_key rows, the
  // two statuses that ObjectStats puts in no bucket.
  EXPECT_EQ(store_->ObjectStatsSkipped("r").value(), (model::SkippedStats{5, 1}));
}

TEST_F(StatsTest, KeyHistory) {
  // Complete: A.txt b.txt j k Ä ä ü; partial: a.txt (completed + glacier),
  // n.txt (skipped + glacier); fully skipped: c.txt, m.txt (its excluded row
  // does not count).
  EXPECT_EQ(store_->KeyHistoryStats("r").value(), (model::KeyHistoryStats{7, 2, 2}));
  // The two partial keys named above, in key order.
  EXPECT_EQ(store_->PartialHistoryKeys("r").value(), (std::vector<std::string>{"a.txt", "n.txt"}));
  // Job 2 counts only what it completed: b.txt's skip is no copy, and a.txt,
  // c.txt, m.txt, n.txt have only glacier rows in it.
  EXPECT_EQ(store_->KeyHistoryStatsByJob("r", 2).value(), (model::KeyHistoryStats{6, 0, 4}));
}

// Governance and compliance are one row each, hold on covers rows 1 and 10, and the remaining 17
// of 20 rows have no setting, which gives 1 1 2 17.
TEST_F(StatsTest, ObjectLock) {
  // No lock settings: every row but 1 (governance), 3 (compliance), 10 (hold
  // on); "OFF" and empty texts count as none.
  EXPECT_EQ(store_->ObjectLockStats("r").value(), (model::ObjectLockStats{1, 1, 2, 17}));
  // Job 2 drops row 1, the only governance row and one of the two hold-on rows. That leaves
  // compliance row 3, hold row 10, and 14 of its 16 rows with none.
  EXPECT_EQ(store_->ObjectLockStatsByJob("r", 2).value(), (model::ObjectLockStats{0, 1, 1, 14}));
}

TEST_F(StatsTest, Verification) {
  // Completed rows only (row 7 is failed): matched 1 20, mismatched 3 (any
  // case), error 12; bytes of rows with a result: 100+10+20+15.
  EXPECT_EQ(store_->VerifyStats("r").value(), (model::VerifyStats{2, 1, 1, 145}));
  // Job 2 loses matched row 1, leaving row 20 matched, row 3 mismatched, row 12 error, and
  // 10+20+15 = 45 bytes. Row 13's empty result counts nowhere.
  EXPECT_EQ(store_->VerifyStatsByJob("r", 2).value(), (model::VerifyStats{1, 1, 1, 45}));
}

// STANDARD's twelve rows sum to 224 bytes and GLACIER's five to 921. The expected list puts
// STANDARD first although GLACIER holds more bytes, so it is ordered by row count.
TEST_F(StatsTest, StorageClasses) {
  // NULL and empty classes group together (rows 4 8 14).
  EXPECT_EQ(
      store_->StorageClassCounts("r").value(),
      (std::vector<StorageClassCount>{{"STANDARD", 12, 224}, {"GLACIER", 5, 921}, {"", 3, 65}}));
  // Job 2 drops rows 1 and 16 from STANDARD (224-100-11 = 113), row 6 from GLACIER (921-400 =
  // 521), and row 8 from the empty class (65-7 = 58).
  EXPECT_EQ(
      store_->StorageClassCountsByJob("r", 2).value(),
      (std::vector<StorageClassCount>{{"STANDARD", 10, 113}, {"GLACIER", 4, 521}, {"", 2, 58}}));
}

// A conflict means the run holds another key that matches the given one after ASCII case folding.
// "b.txt" finds only itself, while "B.TXT", which is not stored, matches b.txt.
TEST_F(StatsTest, CaseConflictsAndPortableKeys) {
  struct Case {
    const char* key;
    bool conflict;
  };
  for (const Case& c : std::vector<Case>{{"a.txt", true},
                                         {"A.txt", true},
                                         {"B.TXT", true},
                                         {"b.txt", false},
                                         {"\xC3\x84.txt", false},  // only ASCII letters fold
                                         {"X.TXT", false},         // other run
                                         {"zzz", false}}) {
    EXPECT_EQ(store_->HasCaseConflict("r", c.key).value(), c.conflict) << c.key;
  }
  // Conflicts: rows 1 2 3 (310 bytes); unportable: d:e, tab, "?" (10 bytes).
  EXPECT_EQ(store_->KeyAnalysis("r").value(), (KeyAnalysisResult{3, 310, 3, 10}));
  // By job, conflicts count only among that job's own rows. Job 2 holds a.txt v2 and A.txt (200+10
  // = 210), while job 1's a.txt v1 has no partner in job 1, hence all zeros there. All three
  // unportable keys are job 2 rows.
  EXPECT_EQ(store_->KeyAnalysisByJob("r", 2).value(), (KeyAnalysisResult{2, 210, 3, 10}));
  EXPECT_EQ(store_->KeyAnalysisByJob("r", 1).value(), (KeyAnalysisResult{0, 0, 0, 0}));

  // A colon, tab, double quote, asterisk, angle bracket, pipe or control byte each makes a key
  // unportable.
  for (const std::string& k : std::vector<std::string>{"x:y", "tab\there", "q\"", "s*", "l<", "g>",
                                                       "p|", std::string("\x01")}) {
    EXPECT_FALSE(IsKeyPortable(k)) << k;
  }
  // Backslash, slash, UTF-8 letters, DEL and bytes that are not valid UTF-8 are all accepted.
  for (const std::string& k : std::vector<std::string>{
           "back\\slash", "\xC3\xBC.txt", "a/b", std::string("del\x7f"), std::string("\xff\xfe")}) {
    EXPECT_TRUE(IsKeyPortable(k)) << k;
  }
}

// A run with no rows yields zero values and empty lists rather than errors.
TEST_F(StatsTest, EmptyRunIsAllZero) {
  EXPECT_EQ(store_->ObjectStats("none").value(), model::ObjectStats{});
  EXPECT_EQ(store_->ObjectStatsSkipped("none").value(), model::SkippedStats{});
  EXPECT_EQ(store_->KeyHistoryStats("none").value(), model::KeyHistoryStats{});
  EXPECT_EQ(store_->ObjectLockStats("none").value(), model::ObjectLockStats{});
  EXPECT_EQ(store_->VerifyStats("none").value(), model::VerifyStats{});
  EXPECT_TRUE(store_->StorageClassCounts("none").value().empty());
  EXPECT_EQ(store_->KeyAnalysis("none").value(), KeyAnalysisResult{});
  EXPECT_TRUE(store_->ListObjects("none", {}, "").value().empty());
  EXPECT_TRUE(store_->PartialHistoryKeys("none").value().empty());
}

// Start and finish take the manual clock's time at the call. r-old starts and fails at kT0, r
// starts at +60 s and finishes at +70 s, and r-new starts at +130 s and is left open.
TEST_F(StatsTest, RunSummariesNewestFirst) {
  ASSERT_FALSE(store_->Start("r-old", "s3://o", "/o"));
  ASSERT_FALSE(store_->Finish("r-old", model::kRunFailed));
  clock_.Advance(std::chrono::seconds(60));
  ASSERT_FALSE(store_->Start("r", "s3://b/p", "/d"));
  // Two allocations make the run's last job number 2, read back as LastJobNumber.
  ASSERT_TRUE(store_->AllocateJobNumber("r").has_value());
  ASSERT_TRUE(store_->AllocateJobNumber("r").has_value());
  clock_.Advance(std::chrono::seconds(10));
  ASSERT_FALSE(store_->Finish("r", model::kRunCompleted));
  clock_.Advance(std::chrono::seconds(60));
  ASSERT_FALSE(store_->Start("r-new", "s3://n", "/n"));

  // A limit of 0 returns every run, newest start first. Run "other" has object rows but was never
  // started, so only three runs appear.
  auto all = store_->ListRunSummaries(0, "").value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].RunID, "r-new");
  EXPECT_EQ(all[0].ObjectCount, 0);
  // r-new was never finished, so its finish time is the zero Instant.
  EXPECT_TRUE(all[0].FinishedAt.IsZero());
  const model::RunSummaryRow& r = all[1];
  EXPECT_EQ(r.RunID, "r");
  EXPECT_EQ(r.Status, model::kRunCompleted);
  EXPECT_EQ(r.StartedAt, kT0.Add(std::chrono::seconds(60)));
  EXPECT_EQ(r.FinishedAt, kT0.Add(std::chrono::seconds(70)));
  // The counts come from the rows of "r" written in SetUp, before Start("r") was called; the one
  // failure is row 7.
  EXPECT_EQ(r.ObjectCount, 20);
  EXPECT_EQ(r.TotalBytes, 1210);
  EXPECT_EQ(r.FailureCount, 1);
  EXPECT_EQ(r.LastJobNumber, 2);
  EXPECT_EQ(all[2].RunID, "r-old");

  // The limit keeps the two newest; a status text keeps only runs with that status.
  auto two = store_->ListRunSummaries(2, "").value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].RunID, "r-new");
  EXPECT_EQ(two[1].RunID, "r");
  auto failed = store_->ListRunSummaries(0, "failed").value();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].RunID, "r-old");
  EXPECT_EQ(store_->ListRunSummaries(1, "completed").value().at(0).RunID, "r");

  // With three runs, "r" is the middle entry whichever way ListRuns orders them.
  auto runs = store_->ListRuns().value();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].RunID, "r");
  EXPECT_EQ(runs[1].Source, "s3://b/p");
  EXPECT_EQ(runs[1].Dest, "/d");
  EXPECT_EQ(runs[1].FinishedAt, kT0.Add(std::chrono::seconds(70)));
}

TEST_F(StatsTest, ListObjectsFilters) {
  // 250 ms past kT0 checks that sub-second precision survives the round trip.
  const Instant mtime = kT0.Add(std::chrono::milliseconds(250));
  // Rewrites row 7 under the same run, key and empty version id. The size of 5, not given here, is
  // still read back below, so the update merges these fields into the existing row.
  Put("r", "d:e", "", "failed",
      {{"mtime", mtime}, {"error", std::string("boom")}, {"etag", std::string("e1")}});
  // The status and class filters combine. Of the pending and failed rows, only rows 9 and 7 are
  // STANDARD, and they come back in key order ("d:e" before "g.txt").
  auto rows = store_->ListObjects("r", {"pending", "failed"}, "STANDARD").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Key, "d:e");
  EXPECT_EQ(rows[0].Status, "failed");
  EXPECT_EQ(rows[0].Size, 5);
  EXPECT_EQ(rows[0].ETag, "e1");
  EXPECT_EQ(rows[0].Error, "boom");
  // An empty version id is stored and read back as "null".
  EXPECT_EQ(rows[0].VersionID, "null");
  EXPECT_TRUE(rows[0].IsLatest);
  EXPECT_FALSE(rows[0].IsDeleteMarker);
  EXPECT_EQ(rows[0].Mtime, mtime);
  // Fields never set come back as empty optionals.
  EXPECT_FALSE(rows[0].StartedAt.has_value());
  EXPECT_FALSE(rows[0].RetainUntil.has_value());
  EXPECT_EQ(rows[1].Key, "g.txt");

  auto all = store_->ListObjects("r", {}, "").value();
  ASSERT_EQ(all.size(), 20u);
  // Keys sort by byte value, so "A.txt" precedes "a.txt".
  EXPECT_EQ(all[0].Key, "A.txt");
  EXPECT_EQ(all[1].Key, "a.txt");
  EXPECT_EQ(all[1].RetentionMode, "GOVERNANCE");
  EXPECT_EQ(all[1].LegalHold, "ON");
  // GLACIER matches the five glacier-class rows; "excluded" matches rows 8 and 14.
  EXPECT_EQ(store_->ListObjects("r", {}, "GLACIER").value().size(), 5u);
  EXPECT_EQ(store_->ListObjects("r", {"excluded"}, "").value().size(), 2u);
}

// Each expected text fixes the member order and shows which empty members are dropped.
TEST(ReportJSONTest, KeysInOrderWithEmptyMembersLeftOut) {
  ObjectRowDTO row;
  row.Key = "k";
  row.Size = 3;
  row.StorageClass = "";
  row.Status = "completed";
  row.IsLatest = true;
  row.Mtime = Instant::FromUnix(1'700'000'000, 5);
  // storage_class is kept although it is empty, while the unset ETag and Error members do not
  // appear. The time is written with a T separator and a Z suffix, not in the stored "+00:00"
  // form.
  EXPECT_EQ(nlohmann::ordered_json(row).dump(),
            R"({"key":"k","size":3,"storage_class":"","status":"completed","is_latest":true,)"
            R"("mtime":"2023-11-14T22:13:20.000000005Z"})");

  PlanInspectDTO plan;
  plan.RunID = "r";
  plan.Status = "running";
  plan.StartedAt = Instant::FromUnix(1'700'000'000);
  // The nullopt first issue leaves no member; the second is written under "unsupported" with its
  // percent.
  plan.Issues = PlanInspectIssues{std::nullopt, IssueDetail{1, 2, 50}};
  // An entry with an empty class name is written without any name member, and the integer percent
  // prints as 100.0.
  plan.StorageClasses = {{"", 100, 4, 8}};
  EXPECT_EQ(nlohmann::ordered_json(plan).dump(),
            R"({"run_id":"r","status":"running","started_at":"2023-11-14T22:13:20Z",)"
            R"("objects":{"total":0,"pending":0,"running":0,"succeeded":0,"skipped":0,)"
            R"("failed":0,"excluded":0},"data":{"transferred":0,"left":0,"total":0,)"
            R"("excluded":0},"storage_classes":[{"percent":100.0,"count":4,"total_size":8}],)"
            R"("issues":{"unsupported":{"count":1,"size":2,"percent":50.0}}})");

  // The empty fourth value leaves no member between "date" and "objects".
  RunSummaryDTO sum{"r", "completed", "2023-11-14", "", 1, 2, 1.5, 0, 3};
  EXPECT_EQ(nlohmann::ordered_json(sum).dump(),
            R"({"run_id":"r","status":"completed","date":"2023-11-14","objects":1,"bytes":2,)"
            R"("duration_seconds":1.5,"failures":0,"last_job":3})");
}

}  // namespace
}  // namespace velkor::state
