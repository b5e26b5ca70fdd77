// The resume and verification readers on a real file: orders, cursors,
// filters, scanning, and callbacks that write while the rows are open.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "transfer/infra/state/state_test_util.hpp"

namespace velkor::state {
namespace {

using repositories::ResumeCursor;
using repositories::ResumeTask;
using testing::RawSQL;
using testing::RawValue;

// Fixed modification times one second apart, used to set the order of versions.
const Instant kT1 = Instant::FromUnix(1'700'000'000);
const Instant kT2 = kT1.Add(std::chrono::seconds(1));

// Walked runs a walk and records "key/version" for each task. The test fails if the walk itself
// returns an error.
class ReadersTest : public testing::StoreTest {
 protected:
  // "key/version" of each task a walk hands out.
  template <class Walk>
  std::vector<std::string> Walked(Walk walk) {
    std::vector<std::string> out;
    Error err = walk([&](const ResumeTask& t) {
      out.push_back(t.Key + "/" + t.VersionID);
      return Error();
    });
    EXPECT_FALSE(err) << err.Text();
    return out;
  }
};

// With only completed and skipped rows, no reader sees anything. The callbacks never run, the
// count is 0, NextResumeTask succeeds holding an empty optional, and Pending is empty.
TEST_F(ReadersTest, RunWithoutUnfinishedRows) {
  Put("r", "done", "", "completed");
  Put("r", "skip", "", "skipped");
  int calls = 0;
  auto count = [&](const auto&) {
    ++calls;
    return Error();
  };
  EXPECT_FALSE(store_->ResumeTasks("r", count));
  EXPECT_FALSE(store_->ResumeTaskKeys("r", count));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(store_->ResumeTaskCount("r").value(), 0);
  EXPECT_FALSE(store_->NextResumeTask("r", "done", std::nullopt).value().has_value());
  EXPECT_TRUE(store_->Pending("r").value().empty());
}

// Pending, running and failed rows are resumed. Completed, skipped, excluded, glacier and
// unsupported_key rows and other run ids are left out. Order is by key, then time with untimed
// rows first, then version, and an empty version reads back as "null".
TEST_F(ReadersTest, ResumeSetInKeyTimeVersionOrder) {
  Put("r", "b", "", "pending");
  Put("r", "a", "v2", "failed", {{"mtime", kT2}});
  Put("r", "a", "v1", "running", {{"mtime", kT1}});
  Put("r", "a", "v0", "pending");  // no time: first among its key
  Put("r", "a", "v3", "completed", {{"mtime", kT1}});
  for (const char* s : {"skipped", "excluded", "glacier", "unsupported_key"}) {
    Put("r", std::string("x-") + s, "", s);
  }
  Put("other", "a", "v9", "pending");

  EXPECT_EQ(Walked([&](auto fn) { return store_->ResumeTasks("r", fn); }),
            (std::vector<std::string>{"a/v0", "a/v1", "a/v2", "b/null"}));
  EXPECT_EQ(store_->ResumeTaskCount("r").value(), 4);
  std::vector<std::string> keys;
  ASSERT_FALSE(store_->ResumeTaskKeys("r", [&](const std::string& k) {
    keys.push_back(k);
    return Error();
  }));
  // Each key appears once even though "a" has three resumable versions.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  // A missing callback only walks.
  EXPECT_FALSE(store_->ResumeTasks("r", nullptr));
  EXPECT_FALSE(store_->ResumeTaskKeys("r", nullptr));
}

// Fills every column. The 5 ns offset checks that modification times keep nanosecond precision,
// and the metadata JSON object of strings becomes a StringMap.
TEST_F(ReadersTest, TaskScanFillsEveryField) {
  Put("r", "k", "v1", "failed",
      {{"dst_version_id", std::string("dv")},
       {"overwrite", true},
       {"is_delete_marker", true},
       {"size", int64_t{1234}},
       {"etag", std::string("etag")},
       {"mtime", kT1.Add(std::chrono::nanoseconds(5))},
       {"metadata", std::string(R"({"x":"1","y":"two"})")},
       {"storage_class", std::string("STANDARD_IA")},
       {"attempt", int64_t{4}},
       {"retention_mode", std::string("COMPLIANCE")},
       {"retention_until", kT2},
       {"legal_hold", std::string("OFF")}});
  std::vector<ResumeTask> got;
  ASSERT_FALSE(store_->ResumeTasks("r", [&](const ResumeTask& t) {
    got.push_back(t);
    return Error();
  }));
  ASSERT_EQ(got.size(), 1u);
  const ResumeTask& t = got[0];
  EXPECT_EQ(t.Key, "k");
  EXPECT_EQ(t.VersionID, "v1");
  EXPECT_EQ(t.DstVersionID, "dv");
  EXPECT_TRUE(t.Overwrite);
  EXPECT_TRUE(t.IsDeleteMarker);
  EXPECT_EQ(t.Size, 1234);
  EXPECT_EQ(t.ETag, "etag");
  EXPECT_EQ(t.ModTime, kT1.Add(std::chrono::nanoseconds(5)));
  EXPECT_EQ(t.Metadata, (model::StringMap{{"x", "1"}, {"y", "two"}}));
  EXPECT_EQ(t.StorageClass, "STANDARD_IA");
  EXPECT_EQ(t.Attempt, 4);
  EXPECT_EQ(t.RetentionMode, "COMPLIANCE");
  EXPECT_EQ(t.RetainUntilDate, kT2);
  EXPECT_EQ(t.LegalHold, "OFF");

  // NULL columns give empty values.
  RawSQL(path_, "INSERT INTO objects(run_id, key, status) VALUES('r2','bare','pending')");
  auto bare = store_->NextResumeTask("r2", "bare", std::nullopt);
  // NextResumeTask returns a result holding an optional, so both layers are checked.
  ASSERT_TRUE(bare.has_value() && bare->has_value()) << bare.error().Text();
  EXPECT_EQ((*bare)->VersionID, "null");
  EXPECT_EQ((*bare)->Size, 0);
  EXPECT_TRUE((*bare)->ModTime.IsZero());
  EXPECT_TRUE((*bare)->Metadata.empty());
  EXPECT_FALSE((*bare)->Overwrite);
}

// Walks NextResumeTask from no cursor to the end, moving the cursor to each
// version handed out, as the versioned fetcher does.
std::vector<std::string> CursorWalk(Store& store, const std::string& key) {
  std::vector<std::string> out;
  std::optional<ResumeCursor> cursor;
  // The guard of 20 steps ends a walk whose cursor never advances. Each step passes the (time,
  // version) of the task just returned.
  for (int guard = 0; guard < 20; ++guard) {
    auto next = store.NextResumeTask("r", key, cursor);
    EXPECT_TRUE(next.has_value()) << next.error().Text();
    if (!next || !next->has_value()) return out;
    out.push_back((*next)->VersionID);
    cursor = ResumeCursor{(*next)->ModTime, (*next)->VersionID};
  }
  ADD_FAILURE() << "cursor walk does not end";
  return out;
}

TEST_F(ReadersTest, NextResumeTaskFollowsTheCursor) {
  Put("r", "k", "t2", "pending", {{"mtime", kT2}});
  Put("r", "k", "t1", "failed", {{"mtime", kT1}});
  Put("r", "k", "none-b", "pending");
  Put("r", "k", "none-a", "running");
  Put("r", "k", "t1-done", "completed", {{"mtime", kT1}});
  Put("r", "k", "t1b", "pending", {{"mtime", kT1}});  // same time: after "t1"
  Put("r", "other", "x", "pending");
  // Untimed versions come first in version order, then the kT1 versions, then kT2, and the
  // completed "t1-done" is skipped. "t1b" shares kT1 with "t1" and follows it because the cursor
  // also compares versions.
  EXPECT_EQ(CursorWalk(*store_, "k"),
            (std::vector<std::string>{"none-a", "none-b", "t1", "t1b", "t2"}));

  // A version that stays "failed" is not handed out again once the cursor is
  // past it; with the cursor at the last version nothing is left.
  auto after_t2 = store_->NextResumeTask("r", "k", ResumeCursor{kT2, "t2"});
  ASSERT_TRUE(after_t2.has_value());
  EXPECT_FALSE(after_t2->has_value());
  auto after_t1 = store_->NextResumeTask("r", "k", ResumeCursor{kT1, "t1"});
  ASSERT_TRUE(after_t1.has_value() && after_t1->has_value());
  EXPECT_EQ((*after_t1)->VersionID, "t1b");
  // An unknown key ends the walk at once without an error.
  EXPECT_TRUE(CursorWalk(*store_, "missing").empty());
}

TEST_F(ReadersTest, CompletedWalksFilterByJobAndVerification) {
  Put("r", "a", "", "completed",
      {{"job_number", int64_t{1}}, {"verified", std::string("matched")}});
  Put("r", "b", "", "completed", {{"job_number", int64_t{3}}});  // verified NULL
  Put("r", "c", "", "completed", {{"job_number", int64_t{3}}, {"verified", std::string()}});
  Put("r", "d", "", "completed",
      {{"job_number", int64_t{3}}, {"verified", std::string("mismatched:00")}});
  Put("r", "marker", "", "completed", {{"job_number", int64_t{3}}, {"is_delete_marker", true}});
  Put("r", "skipped", "", "skipped", {{"job_number", int64_t{3}}});
  Put("r", "failed", "", "failed", {{"job_number", int64_t{3}}});
  Put("r2", "z", "", "completed", {{"job_number", int64_t{3}}});

  using V = std::vector<std::string>;
  auto all = [&](auto fn) { return store_->AllCompletedTasks("r", fn); };
  auto all3 = [&](auto fn) { return store_->AllCompletedTasksByJob("r", 3, fn); };
  auto unver = [&](auto fn) { return store_->UnverifiedCompletedTasks("r", fn); };
  auto unver3 = [&](auto fn) { return store_->UnverifiedCompletedTasksByJob("r", 3, fn); };
  auto unver1 = [&](auto fn) { return store_->UnverifiedCompletedTasksByJob("r", 1, fn); };
  // AllCompletedTasks keeps completed rows of this run and leaves out the delete marker. The ByJob
  // form also filters by job_number.
  EXPECT_EQ(Walked(all), (V{"a/null", "b/null", "c/null", "d/null"}));
  EXPECT_EQ(Walked(all3), (V{"b/null", "c/null", "d/null"}));
  // Unverified treats a NULL or empty `verified` as unverified; "matched" and "mismatched:00"
  // count as verified. Job 1 holds only "a", which is matched, so its unverified walk is empty.
  EXPECT_EQ(Walked(unver), (V{"b/null", "c/null"}));
  EXPECT_EQ(Walked(unver3), (V{"b/null", "c/null"}));
  EXPECT_EQ(Walked(unver1), V{});
}

TEST_F(ReadersTest, MetadataIsDecodedOrFailsTheWalk) {
  Put("r", "a-empty-object", "", "pending", {{"metadata", std::string("{}")}});
  Put("r", "b-empty", "", "pending", {{"metadata", std::string()}});
  // A metadata value that is a number instead of a string fails to decode. That stops the walk, so
  // "d-after" is never handed out, while "{}" and "" both give empty maps.
  Put("r", "c-bad", "", "pending", {{"metadata", std::string(R"({"n":1})")}});
  Put("r", "d-after", "", "pending");
  std::vector<std::string> seen;
  Error err = store_->ResumeTasks("r", [&](const ResumeTask& t) {
    EXPECT_TRUE(t.Metadata.empty());
    seen.push_back(t.Key);
    return Error();
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(seen, (std::vector<std::string>{"a-empty-object", "b-empty"}));
  auto next = store_->NextResumeTask("r", "c-bad", std::nullopt);
  // Fetching the bad row alone also returns an error rather than a task.
  EXPECT_FALSE(next.has_value());
}

TEST_F(ReadersTest, CallbackErrorStopsTheWalkUnchanged) {
  for (const char* k : {"a", "b", "c"}) Put("r", k, "", "pending");
  const Error stop = Error::New("stop here");
  int calls = 0;
  // The second call returns `stop`. The walk must hand back that same Error and make no third
  // call.
  Error err =
      store_->ResumeTasks("r", [&](const ResumeTask&) { return ++calls == 2 ? stop : Error(); });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 2);
  calls = 0;
  err = store_->ResumeTaskKeys("r",
                               [&](const std::string&) { return ++calls == 1 ? stop : Error(); });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 1);
  // The connection of a stopped walk is usable again.
  EXPECT_EQ(store_->ResumeTaskCount("r").value(), 3);
}

TEST_F(ReadersTest, PendingAndErrorLists) {
  Put("r", "p", "", "pending");
  Put("r", "run", "", "running", {{"error", std::string()}});
  Put("r", "f1", "", "failed", {{"error", std::string("boom")}});
  Put("r", "f2", "v", "failed", {{"error", std::string("boom")}});
  Put("r", "c", "", "completed");
  auto pending = store_->Pending("r").value();
  std::sort(pending.begin(), pending.end());
  // Pending lists keys of pending and running rows, sorted here before comparing.
  EXPECT_EQ(pending, (std::vector<std::string>{"p", "run"}));
  // Errors returns the error text of each failed row, duplicates included. The running row's empty
  // error does not appear.
  EXPECT_EQ(store_->Errors("r").value(), (std::vector<std::string>{"boom", "boom"}));
}

// The saved-plan queue marks each row while the walk still holds its rows:
// the nested writes commit, and the walk neither stalls nor sees a row twice
// nor a row written after it began.
TEST_F(ReadersTest, CallbackThatWritesWhileRowsAreOpen) {
  constexpr int kRows = 300;
  for (int i = 0; i < kRows; ++i) Put("r", fmt::format("k{:04}", i), "", "failed");
  std::map<std::string, int> visits;
  // Each visited row is set back to pending, and a new "z-" row that sorts after all others is
  // added. Every original must be visited exactly once and no "z-" row at all. That leaves 300
  // updated plus 300 new rows, 600 pending in all.
  Error err = store_->ResumeTasks("r", [&](const ResumeTask& t) -> Error {
    ++visits[t.Key];
    if (Error e = store_->UpdateObject("r", t.Key, t.VersionID, model::kStatusPending,
                                       {{"attempt", int64_t{0}}, {"error", std::string()}})) {
      return e;
    }
    // A row that sorts after every existing one, written mid-walk.
    if (Error e = store_->UpdateObject("r", "z-" + t.Key, "", model::kStatusPending, {})) return e;
    // A second read inside the callback, while the walk's rows are still open.
    auto n = store_->NextResumeTask("r", t.Key, std::nullopt);
    if (!n) return n.error();
    return Error();
  });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(visits.size(), static_cast<size_t>(kRows));
  for (const auto& [k, n] : visits) ASSERT_EQ(n, 1) << k;
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM objects WHERE status='pending'"),
            std::to_string(2 * kRows));
}

// Writers on many threads, a reader beside them and a writer on a foreign
// connection (as another process would be) all succeed: the in-process guard
// queues our writers, immediate transactions and the busy timeout queue the
// rest, so "database is locked" never surfaces.
TEST_F(ReadersTest, ManyWritersAndAReaderWithoutLockErrors) {
  // Eight threads each move 60 keys through pending, running and completed with size 1. A reader
  // loops until the writers finish, and a foreign raw connection inserts 100 completed rows.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::string> errors;
  std::mutex errors_mu;
  // Called from several threads, so the texts are appended under the mutex.
  auto fail = [&](const Error& e) {
    ++failures;
    std::lock_guard<std::mutex> l(errors_mu);
    errors.push_back(e.Text());
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string key = fmt::format("t{}-{}", t, i);
        for (const auto& s :
             {model::kStatusPending, model::kStatusRunning, model::kStatusCompleted}) {
          if (Error e = store_->UpdateObject("r", key, "", s, {{"size", int64_t{1}}})) fail(e);
        }
      }
    });
  }
  std::thread reader([&] {
    while (writing) {
      if (auto s = store_->ObjectStats("r"); !s) fail(s.error());
      if (Error e = store_->ResumeTasks("r", nullptr)) fail(e);
    }
  });
  std::thread foreign([&] {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // With a 10-second busy timeout, this connection waits for our writers instead of failing at
    // once.
    sqlite3_busy_timeout(db, 10'000);
    for (int i = 0; i < 100; ++i) {
      std::string sql = fmt::format(
          "BEGIN IMMEDIATE; INSERT INTO objects(run_id, key, status, size) "
          "VALUES('r','foreign-{}','completed',1); COMMIT;",
          i);
      char* msg = nullptr;
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        fail(Error::New(msg != nullptr ? msg : "foreign write failed"));
        // Rolls back so the next BEGIN IMMEDIATE does not start inside an open transaction.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      sqlite3_free(msg);
    }
    sqlite3_close(db);
  });
  for (auto& th : threads) th.join();
  foreign.join();
  // Cleared only after every writer has joined, so the reader runs for the whole time.
  writing = false;
  reader.join();

  EXPECT_EQ(failures.load(), 0) << (errors.empty() ? "" : errors.front());
  auto stats = store_->ObjectStats("r");
  ASSERT_TRUE(stats.has_value());
  // 8 × 60 + 100 = 580 completed rows, each of size 1, so DoneBytes is 580 as well.
  EXPECT_EQ(stats->SucceededCount, kThreads * kPerThread + 100);
  EXPECT_EQ(stats->DoneBytes, kThreads * kPerThread + 100);
}

}  // namespace
}  // namespace velkor::state
