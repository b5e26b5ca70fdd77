// Runs, job numbers, run lookups and object-row writes on a real file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/fakes.hpp"
#include "transfer/infra/state/sqlite.hpp"
#include "transfer/infra/state/state_test_util.hpp"

namespace velkor::state {
namespace {

using testing::RawSQL;
using testing::RawValue;
using Rows = std::vector<std::vector<std::string>>;

// Fixed start instant for the runs tests: the manual clock begins here, so the start and finish
// times the store records can be compared exactly.
const Instant kT1 = Instant::FromUnix(1'700'000'000);

class RunsTest : public testing::StoreTest {
 protected:
  // The store is opened on the manual clock, so the times it records for runs move only when a
  // test calls Advance.
  void SetUp() override { store_ = Open(clock_.AsClock()); }
  velkor::testing::ManualClock clock_{kT1};
};

TEST_F(RunsTest, StartFinishAndRestart) {
  ASSERT_FALSE(store_->Start("r1", "s3://src", "/dst"));
  auto st = store_->Status("r1");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Status, model::kRunRunning);
  EXPECT_EQ(st->StartedAt, kT1);
  EXPECT_TRUE(st->FinishedAt.IsZero());
  // Checks the raw column text and not just the round trip: whole seconds are written with an
  // explicit +00:00 offset, so a plain SQL reader sees the UTC time.
  EXPECT_EQ(RawValue(path_, "SELECT started_at FROM runs"), "2023-11-14 22:13:20+00:00");

  // The run finishes 1500 ms after kT1 and restarts 10 s after that, so the new StartedAt is kT1 +
  // 11500 ms while FinishedAt keeps kT1 + 1500 ms from the first finish.
  clock_.Advance(std::chrono::milliseconds(1500));
  ASSERT_FALSE(store_->Finish("r1", model::kRunCompleted));
  clock_.Advance(std::chrono::seconds(10));
  // A reused id keeps its pair, its finish time and its job counter.
  ASSERT_FALSE(store_->Start("r1", "s3://other", "/other"));
  st = store_->Status("r1");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->Status, model::kRunRunning);
  EXPECT_EQ(st->StartedAt, kT1.Add(std::chrono::milliseconds(11500)));
  EXPECT_EQ(st->FinishedAt, kT1.Add(std::chrono::milliseconds(1500)));
  auto info = store_->RunInfo("r1");
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->Source, "s3://src");
  EXPECT_EQ((*info)->Destination, "/dst");
  EXPECT_EQ((*info)->Status, model::kRunRunning);

  // Unknown ids: Finish changes nothing, Status is the no-rows error,
  // RunInfo reports not found.
  EXPECT_FALSE(store_->Finish("nope", model::kRunFailed));
  // Finish on an unknown id returns no error, and the row count stays at 1, so it inserts nothing.
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM runs"), "1");
  auto missing = store_->Status("nope");
  ASSERT_FALSE(missing.has_value());
  // Status passes sqlite::ErrNoRows up as a failure, while RunInfo below reports the same absence
  // as an empty optional inside a success.
  EXPECT_TRUE(Is(missing.error(), sqlite::ErrNoRows()));
  auto no_info = store_->RunInfo("nope");
  ASSERT_TRUE(no_info.has_value());
  EXPECT_FALSE(no_info->has_value());
}

// Each allocation adds one to the run's last_job_number and returns the new value, and
// LatestJobNumber reads it without changing it. Setting the column to 7 by raw SQL makes the next
// allocation 8, so the counter is read from the file each time and not from a cached value.
TEST_F(RunsTest, JobNumbersRiseByOnePerAllocation) {
  ASSERT_FALSE(store_->Start("r1", "a", "b"));
  EXPECT_EQ(store_->AllocateJobNumber("r1").value(), 1);
  EXPECT_EQ(store_->AllocateJobNumber("r1").value(), 2);
  EXPECT_EQ(store_->LatestJobNumber("r1").value(), 2);
  RawSQL(path_, "UPDATE runs SET last_job_number=7");
  EXPECT_EQ(store_->AllocateJobNumber("r1").value(), 8);
  EXPECT_EQ(store_->LatestJobNumber("r1").value(), 8);

  // For an unknown run the two calls differ: LatestJobNumber gives 0 with no error, while
  // AllocateJobNumber fails with ErrNoRows and creates no runs row.
  EXPECT_EQ(store_->LatestJobNumber("nope").value(), 0);
  auto none = store_->AllocateJobNumber("nope");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Is(none.error(), sqlite::ErrNoRows()));
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM runs"), "1");
}

// Allocation is atomic across stores on one file (as in two processes
// planning the same run id): every number is handed out once.
TEST_F(RunsTest, ConcurrentAllocationsNeverRepeatANumber) {
  ASSERT_FALSE(store_->Start("r1", "a", "b"));
  // A second store on the same file, opened without the manual clock, stands in for another
  // process allocating for the same run.
  auto second = Open();
  ASSERT_TRUE(second);
  // Eight threads alternate between the two stores and each allocates 25 times, which makes 200
  // allocations in all.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::vector<int64_t>> got(2 * kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreads; ++t) {
    Store* s = t % 2 == 0 ? store_.get() : second.get();
    threads.emplace_back([&, s, t] {
      for (int i = 0; i < kEach; ++i) {
        auto n = s->AllocateJobNumber("r1");
        // A failed allocation is dropped here, so any failure, not only a repeat, leaves the set
        // below short of 200.
        if (n) got[t].push_back(*n);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // A set of 200 with minimum 1 and maximum 200 can only be exactly 1..200, each number once, and
  // the stored counter must end at 200.
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 2 * kThreads * kEach);
  EXPECT_EQ(store_->LatestJobNumber("r1").value(), 2 * kThreads * kEach);
  EXPECT_FALSE(second->Close());
}

// The one-second advances give each run a distinct start time. The third pair differs only by a
// trailing slash, which LatestRun and LatestCompletedRun treat as a different pair.
TEST_F(RunsTest, LatestRunsMatchTheExactPairNewestFirst) {
  ASSERT_FALSE(store_->Start("old", "s3://b/p", "/d"));
  ASSERT_FALSE(store_->Finish("old", model::kRunCompleted));
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_FALSE(store_->Start("new", "s3://b/p", "/d"));
  ASSERT_FALSE(store_->Finish("new", model::kRunFailed));
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_FALSE(store_->Start("elsewhere", "s3://b/p/", "/d"));

  auto latest = store_->LatestRun("s3://b/p", "/d");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->RunID, "new");
  EXPECT_EQ((*latest)->Status, model::kRunFailed);
  // The newest run, "new", failed, so the newest completed one is "old". This call returns only
  // the run id.
  auto completed = store_->LatestCompletedRun("s3://b/p", "/d");
  ASSERT_TRUE(completed.has_value() && completed->has_value());
  EXPECT_EQ(**completed, "old");

  EXPECT_FALSE(store_->LatestRun("s3://b/q", "/d").value().has_value());
  // The "elsewhere" pair has a run that is still running and none completed, so it gives an empty
  // optional rather than an error.
  EXPECT_FALSE(store_->LatestCompletedRun("s3://b/p/", "/d").value().has_value());
}

class ObjectsTest : public testing::StoreTest {
 protected:
  // Reads the named columns of one object row of run 'r'. The default version id is the literal
  // text "null", which is how an empty version id is stored. The query is built by concatenation,
  // so cols may be any SQL expression list.
  Rows Row(const std::string& cols, const std::string& key, const std::string& vid = "null") {
    return RawSQL(path_, "SELECT " + cols + " FROM objects WHERE run_id='r' AND key='" + key +
                             "' AND version_id='" + vid + "'");
  }
};

// Every status makes a new row with is_latest 1, is_delete_marker 0, job_number 0, overwrite 0,
// and NULL in the other listed columns. RawSQL prints SQL NULL as the text "NULL".
TEST_F(ObjectsTest, NewRowGetsStatusAndDefaultsForEveryStatus) {
  const char* statuses[] = {"pending", "running",  "completed", "failed",
                            "skipped", "excluded", "glacier",   "unsupported_key"};
  for (const char* s : statuses) Put("r", std::string("k-") + s, "v1", s, {});
  for (const char* s : statuses) {
    EXPECT_EQ(
        Row("status, is_latest, is_delete_marker, job_number, overwrite, size, etag, mtime, "
            "attempt, error, verified, upload_id",
            std::string("k-") + s, "v1"),
        (Rows{{s, "1", "0", "0", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
  }
  // Naming only attempt still gives the other columns the same defaults, and the empty version id
  // lands under "null".
  Put("r", "only-attempt", "", "pending", {{"attempt", int64_t{3}}});
  EXPECT_EQ(Row("status, attempt, is_latest, job_number, overwrite, size", "only-attempt"),
            (Rows{{"pending", "3", "1", "0", "0", "NULL"}}));
}

// The life of one row, each step one UpdateObject as the engine writes it;
// every step leaves the columns it does not name as they were.
TEST_F(ObjectsTest, LifecycleChangesOnlyNamedColumns) {
  // The 123'000'000 ns fraction is stored to milliseconds, as ".123" in the text below.
  const Instant mtime = Instant::FromUnix(1'600'000'000, 123'000'000);
  const Instant t0 = Instant::FromUnix(1'700'000'000);
  // The planning write sets every planned column. false and true are stored as 0 and 1, and an
  // empty verified string is stored as '' rather than NULL.
  Put("r", "k", "v1", "pending",
      {{"size", int64_t{42}},
       {"etag", std::string("e")},
       {"mtime", mtime},
       {"metadata", std::string(R"({"a":"b"})")},
       {"storage_class", std::string("STANDARD")},
       {"is_latest", false},
       {"is_delete_marker", false},
       {"verified", std::string()},
       {"job_number", int64_t{3}},
       {"overwrite", true},
       {"retention_mode", std::string("GOVERNANCE")},
       {"retention_until", Instant::FromUnix(1'800'000'000)},
       {"legal_hold", std::string("ON")}});
  const std::string planned =
      "size, etag, mtime, metadata, storage_class, is_latest, job_number, overwrite, "
      "retention_mode, retention_until, legal_hold";
  const Rows planned_row = {{"42", "e", "2020-09-13 12:26:40.123+00:00", R"({"a":"b"})", "STANDARD",
                             "0", "3", "1", "GOVERNANCE", "2027-01-15 08:00:00+00:00", "ON"}};
  EXPECT_EQ(Row(planned, "k", "v1"), planned_row);
  // Booleans and integers are stored with INTEGER affinity and instants as TEXT. The empty
  // verified value reads back as an empty string, not NULL.
  EXPECT_EQ(Row("typeof(size), typeof(mtime), typeof(overwrite), verified", "k", "v1"),
            (Rows{{"integer", "text", "integer", ""}}));

  struct Step {
    const char* status;
    model::Fields fields;
    const char* cols;
    Rows want;
  };
  // The error column shows that unnamed columns persist: "boom" set on failure survives the next
  // running step, which names only attempt, until the completed step clears it explicitly, and
  // attempt stays 2 through verification.
  const Step steps[] = {
      {"pending",
       {{"attempt", int64_t{0}}, {"error", std::string()}},
       "status, attempt, error",
       {{"pending", "0", ""}}},
      {"running",
       {{"attempt", int64_t{1}}, {"started_at", t0}},
       "status, attempt, started_at",
       {{"running", "1", "2023-11-14 22:13:20+00:00"}}},
      {"failed",
       {{"error", std::string("boom")}, {"finished_at", t0.Add(std::chrono::seconds(1))}},
       "status, attempt, error, finished_at",
       {{"failed", "1", "boom", "2023-11-14 22:13:21+00:00"}}},
      {"running", {{"attempt", int64_t{2}}}, "status, attempt, error", {{"running", "2", "boom"}}},
      {"completed",
       {{"dst_version_id", std::string("dv9")}, {"error", std::string()}},
       "status, dst_version_id, error",
       {{"completed", "dv9", ""}}},
      {"completed",
       {{"verified", std::string("matched")}},
       "status, verified, attempt",
       {{"completed", "matched", "2"}}},
      // A status in the map as well: the later assignment wins.
      {"pending", {{"status", std::string("failed")}}, "status", {{"failed"}}},
  };
  // After each step the planned columns must still equal planned_row. The single row at the end
  // shows that every call updated the same (run, key, version) row instead of adding one.
  for (const Step& s : steps) {
    Put("r", "k", "v1", s.status, s.fields);
    EXPECT_EQ(Row(s.cols, "k", "v1"), s.want) << s.status;
    EXPECT_EQ(Row(planned, "k", "v1"), planned_row) << s.status;
  }
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM objects"), "1");
}

TEST_F(ObjectsTest, ZeroInstantIsStoredAsNull) {
  // A default-constructed Instant is zero and is stored as NULL, while Unix second 5 is stored as
  // text. PreviousObject turns the NULL back into a zero ModTime.
  Put("r", "k", "", "pending", {{"mtime", Instant()}, {"started_at", Instant::FromUnix(5)}});
  EXPECT_EQ(Row("mtime, started_at", "k"), (Rows{{"NULL", "1970-01-01 00:00:05+00:00"}}));
  auto prev = store_->PreviousObject("r", "k", "");
  ASSERT_TRUE(prev.has_value() && prev->has_value());
  EXPECT_TRUE((*prev)->ModTime.IsZero());
}

TEST_F(ObjectsTest, DisallowedColumnWritesNothing) {
  Put("r", "existing", "", "pending", {{"size", int64_t{1}}});
  // The rejected names are the row-identity columns, a name carrying SQL, an upper-case form of an
  // allowed column and the empty name, so the allowed-name check is exact and case-sensitive. Each
  // one fails both the insert of a new row and the update of an existing one.
  for (std::string bad : {"key", "run_id", "version_id", "size=0,status", "SIZE", ""}) {
    Error err = store_->UpdateObject("r", "new", "", model::kStatusFailed,
                                     {{"attempt", int64_t{1}}, {bad, std::string("x")}});
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text(), "disallowed column name in UpdateObject fields: \"" + bad + "\"");
    err =
        store_->UpdateObject("r", "existing", "", model::kStatusFailed, {{bad, std::string("x")}});
    ASSERT_TRUE(err) << bad;
  }
  // The valid attempt field in the same call is not applied: "new" is never created and "existing"
  // keeps its status and size.
  EXPECT_EQ(RawSQL(path_, "SELECT key, status, size FROM objects"),
            (Rows{{"existing", "pending", "1"}}));
}

TEST_F(ObjectsTest, EmptyVersionIdMeansNullExceptForUploadState) {
  // UpdateObject and PreviousObject both map an empty version id to the "null" row. The
  // upload-state calls take the id literally, so only "null" finds the saved session.
  Put("r", "k", "", "running", {{"size", int64_t{9}}});
  EXPECT_EQ(Row("size", "k", "null"), (Rows{{"9"}}));

  auto prev = store_->PreviousObject("r", "k", "");
  ASSERT_TRUE(prev.has_value() && prev->has_value());
  EXPECT_EQ((*prev)->Status, model::kStatusRunning);
  EXPECT_EQ((*prev)->Size, 9);
  EXPECT_FALSE(store_->PreviousObject("r", "other", "").value().has_value());
  // Rows are also scoped by run: run "r2" has none, even for the same key and version.
  EXPECT_FALSE(store_->PreviousObject("r2", "k", "null").value().has_value());

  ASSERT_FALSE(store_->SaveUploadState("r", "k", "null", "up-1", 8'388'608));
  EXPECT_FALSE(store_->LoadUploadState("r", "k", "").value().has_value());
  auto up = store_->LoadUploadState("r", "k", "null");
  ASSERT_TRUE(up.has_value() && up->has_value());
  EXPECT_EQ((*up)->UploadID, "up-1");
  EXPECT_EQ((*up)->PartSize, 8'388'608);
}

TEST_F(ObjectsTest, UploadStateChangesNothingElse) {
  EXPECT_FALSE(store_->LoadUploadState("r", "k", "v").value().has_value());
  // A row that does not exist is not created.
  ASSERT_FALSE(store_->SaveUploadState("r", "k", "v", "up", 5));
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM objects"), "0");

  Put("r", "k", "v", "running", {{"size", int64_t{100}}, {"attempt", int64_t{1}}});
  EXPECT_FALSE(store_->LoadUploadState("r", "k", "v").value().has_value());
  ASSERT_FALSE(store_->SaveUploadState("r", "k", "v", "up-2", 16));
  // Saving the session writes upload_id and part_size only. Status, size and attempt keep the
  // values from the Put.
  EXPECT_EQ(Row("status, size, attempt, upload_id, part_size", "k", "v"),
            (Rows{{"running", "100", "1", "up-2", "16"}}));
  // An empty id still records an upload; a NULL part size reads as 0.
  RawSQL(path_, "UPDATE objects SET upload_id='', part_size=NULL");
  auto up = store_->LoadUploadState("r", "k", "v");
  ASSERT_TRUE(up.has_value() && up->has_value());
  EXPECT_EQ((*up)->UploadID, "");
  EXPECT_EQ((*up)->PartSize, 0);
}

// The writer leaves checkpoints to the store; they must still happen, and
// catch up with writes that never pause, or a long run's WAL file would grow
// without end.
TEST_F(ObjectsTest, WalStaysBoundedOverManyWrites) {
  // Each of the 20000 rows is its own commit touching several pages, with no pause between them
  // for a checkpoint to slip in.
  constexpr int kRows = 20000;
  for (int i = 0; i < kRows; ++i) {
    Put("r", fmt::format("k{:05}", i), "", "pending", {{"size", int64_t{i}}});
  }
  auto wal = std::filesystem::file_size(path_ + "-wal");
  // Unchecked, these commits of several pages each would pass 150 MB.
  EXPECT_LT(wal, 32u << 20) << wal;
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM objects"), std::to_string(kRows));
}

// Only run "r"'s object rows go, across both version ids; the runs row stays. Deleting a run that
// has no rows succeeds without error.
TEST_F(ObjectsTest, DeleteRunObjectsRemovesOnlyThatRunsRows) {
  ASSERT_FALSE(store_->Start("r", "a", "b"));
  Put("r", "k1", "", "completed");
  Put("r", "k2", "v2", "pending");
  Put("other", "k1", "", "pending");
  ASSERT_FALSE(store_->DeleteRunObjects("r"));
  EXPECT_EQ(RawSQL(path_, "SELECT run_id, key FROM objects"), (Rows{{"other", "k1"}}));
  EXPECT_EQ(RawValue(path_, "SELECT run_id FROM runs"), "r");
  EXPECT_FALSE(store_->DeleteRunObjects("never"));
}

}  // namespace
}  // namespace velkor::state
