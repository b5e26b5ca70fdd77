/*
 * Runs the full-sync planning pass against fakes and checks what it leaves behind. The fixture
 * wires a fake source, sink, task repository, observability recorder and a progression tracker
 * into a PlanFullSyncInput, runs FullSyncService::PlanFullSync, then reads the rows for "run-1",
 * the recorded events, the gauges and the tracker totals. The cases cover pending rows for new
 * objects, each skip status and its warnings, case-conflict counting, and errors from the
 * repository, listing, classification and cancellation. They also cover listing pacing. Tests that
 * swap repo, obs, tracker or source do so before calling Input(), because Input() copies whichever
 * pointers the members hold at that moment.
 */
#include "transfer/domain/service/planner/plan_full_sync.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "transfer/domain/service/planner/planner_test_util.hpp"

namespace velkor::planner {
namespace {

using testutil::Header;
using testutil::Marker;
using testutil::PutAtDestination;

// Members are shared pointers so a test can replace one, such as the repository, and the next
// Input() picks up the replacement.
class PlanFullSyncTest : public ::testing::Test {
 protected:
  PlanFullSyncInput Input() {
    PlanFullSyncInput in;
    in.RunID = "run-1";
    // The ".tmp" skip entry is what turns "x.tmp" into an excluded row in the skip test.
    in.Policy = testutil::Policy({".tmp"});
    in.Source = source;
    in.Sink = sink;
    in.Tasks = repo;
    in.Observ = obs;
    in.Progress = tracker;
    in.Clock = clock.AsClock();
    // Two classifiers make the event order depend on scheduling, so tests that compare event order
    // lower this to 1.
    in.PlanParallel = 2;
    in.UnsupportedKeyAction = "skip";
    // Every planned row is expected to carry this job number.
    in.JobNumber = 3;
    return in;
  }
  Error Plan(const PlanFullSyncInput& in, const Context& ctx = Context::Background()) {
    // A new service is built per call, so nothing carries over between passes except the fakes
    // themselves.
    return FullSyncService().PlanFullSync(ctx, in);
  }
  std::vector<std::string> EventTypes() const {
    std::vector<std::string> out;
    // Keeps only each event's "type" field, in the order the recorder saw them.
    for (const auto& e : obs->Events()) out.push_back(e["type"]);
    return out;
  }

  testing::ManualClock clock;
  std::shared_ptr<testing::FakeSource> source = std::make_shared<testing::FakeSource>();
  std::shared_ptr<testing::FakeSink> sink = std::make_shared<testing::FakeSink>();
  std::shared_ptr<testing::FakeTaskRepository> repo =
      std::make_shared<testing::FakeTaskRepository>();
  std::shared_ptr<testing::FakeObservability> obs = std::make_shared<testing::FakeObservability>();
  // The tracker starts at the manual clock's current instant, which the tests never advance, so
  // snapshots taken at clock.Now() see the whole pass.
  std::shared_ptr<progression::Progression> tracker = progression::NewTracker(clock.Now());
};

TEST_F(PlanFullSyncTest, RecordsNewObjectsAsPendingRows) {
  // Each of the three objects holds 5 bytes and "meta" holds 1, so the expected total is 3*5 + 1 =
  // 16 bytes over 4 objects.
  for (const char* k : {"a", "b", "c"}) source->Add(Header(k), "12345");
  auto h = Header("meta");
  // Metadata is given with "b" before "a", yet the stored JSON lists "a" first, so the row's
  // metadata is written sorted by key.
  h.Metadata = {{"b", "2"}, {"a", "1"}};
  source->Add(h, "1");
  ASSERT_FALSE(Plan(Input()));

  auto rows = repo->Rows("run-1");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.Status, model::kStatusPending) << r.Key;
    // Headers listed with an empty version ID are recorded under the version "null".
    EXPECT_EQ(r.VersionID, "null");
    EXPECT_EQ(r.StartedAt, clock.Now());
    // Verified must be present and empty, not absent.
    ASSERT_TRUE(r.Verified.has_value());
    EXPECT_EQ(*r.Verified, "");
    EXPECT_EQ(r.JobNumber, 3);
    // This is the default modification time that testutil::Header gives every listed object.
    EXPECT_EQ(r.ModTime, Instant::FromUnix(1'600'000'000));
  }
  EXPECT_EQ(repo->GetRow("run-1", "a")->Size, 5);
  EXPECT_EQ(repo->GetRow("run-1", "meta")->Metadata, R"({"a":"1","b":"2"})");
  auto pending = obs->EventsOfType("task_pending");
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0]["status"], "pending");
  EXPECT_EQ(pending[0]["version_id"], "null");
  auto snap = tracker->Snapshot(clock.Now()).Stats;
  EXPECT_EQ(snap.TotalCount, 4);
  EXPECT_EQ(snap.TotalBytes, 16);
  EXPECT_EQ(snap.SucceededCount, 0);
  EXPECT_EQ(obs->Gauge("total_objects"), 4);
  EXPECT_EQ(obs->Gauge("case_conflict_objects"), 0);
  // Four histogram entries are expected for the four pending objects.
  EXPECT_EQ(obs->Histograms().size(), 4u);
}

TEST_F(PlanFullSyncTest, SkipsAreRecordedWithTheirWarnings) {
  auto glacier = Header("cold");
  // The GLACIER storage class is what sends "cold" to the glacier status.
  glacier.StorageClass = "GLACIER";
  source->Add(glacier, "123");
  source->Add(Header("x.tmp"), "1");
  source->Add(Header("a:b"), "1");
  source->Add(Header("same"), "s");
  // "same" already exists at the destination with identical content, so under the size,etag policy
  // it is planned as skipped.
  PutAtDestination(*sink, "same", "s");
  // The sink rejects this key, which gives the unsupported-key status.
  sink->unsupported_keys.insert("a:b");
  // A delete marker with an empty version ID, planned as a pending row flagged IsDeleteMarker.
  source->Add(Marker("gone", 5, ""));

  // Both actions give the same rows; "warn" only adds a per-object glacier_skipped or
  // unsupported_key_skipped event just before that object's task_skipped. The summary warnings
  // come at the end in both modes.
  for (const std::string action : {"skip", "warn"}) {
    SCOPED_TRACE(action);
    // Fresh repository, recorder and tracker each round, created before Input() copies them, so
    // counts from the first round don't leak into the second.
    repo = std::make_shared<testing::FakeTaskRepository>();
    obs = std::make_shared<testing::FakeObservability>();
    tracker = progression::NewTracker(clock.Now());
    auto in = Input();
    in.PlanParallel = 1;  // events in listing order
    in.UnsupportedKeyAction = action;
    ASSERT_FALSE(Plan(in));

    auto row = [&](const char* k) { return *repo->GetRow("run-1", k); };
    EXPECT_EQ(row("cold").Status, model::kStatusGlacier);
    EXPECT_EQ(row("x.tmp").Status, model::kStatusExcluded);
    EXPECT_EQ(row("a:b").Status, model::kStatusUnsupportedKey);
    EXPECT_EQ(row("same").Status, model::kStatusSkipped);
    // Skipped rows are finished at plan time and never started.
    EXPECT_EQ(row("cold").FinishedAt, clock.Now());
    EXPECT_TRUE(row("cold").StartedAt.IsZero());
    EXPECT_EQ(row("gone").Status, model::kStatusPending);
    EXPECT_TRUE(row("gone").IsDeleteMarker);

    std::vector<std::string> want;
    if (action == "warn") want.push_back("glacier_skipped");
    want.insert(want.end(), {"task_skipped", "task_skipped"});
    if (action == "warn") want.push_back("unsupported_key_skipped");
    // In listing order: cold, x.tmp, a:b and same are skipped, gone is pending, then the two
    // summary warnings follow.
    want.insert(want.end(), {"task_skipped", "task_skipped", "task_pending", "glacier_warning",
                             "unsupported_key_warning"});
    EXPECT_EQ(EventTypes(), want);
    auto marker = obs->EventsOfType("task_pending");
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0]["action"], "delete_marker");
    EXPECT_EQ(obs->EventsOfType("glacier_warning")[0]["count"], 1);
    EXPECT_EQ(obs->Gauge("warning_glacier_skipped"), 1);
    EXPECT_EQ(obs->Gauge("unsupported_key_objects"), 1);
    auto snap = tracker->Snapshot(clock.Now()).Stats;
    EXPECT_EQ(snap.TotalCount, 5);
    // The four skip statuses all count as skipped: glacier, excluded, unsupported key and
    // unchanged.
    EXPECT_EQ(snap.SkippedCount, 4);
  }
}

TEST_F(PlanFullSyncTest, CaseConflicts) {
  // The same listing must give a case_conflict_objects gauge of 1 whether the check runs in memory
  // or through the repository. In that listing "Photo.jpg" appears in two versions and "photo.jpg"
  // once.
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory);
    repo = std::make_shared<testing::FakeTaskRepository>();
    obs = std::make_shared<testing::FakeObservability>();
    // The source is replaced before Input() so the new pointer is the one passed in.
    source = std::make_shared<testing::FakeSource>();
    source->Add(Header("Photo.jpg", 1, "v1"), "1");
    source->Add(Header("Photo.jpg", 2, "v2"), "2");
    source->Add(Header("photo.jpg", 1, "v1"), "3");
    source->Add(Header("other", 1, "v1"), "4");
    auto in = Input();
    in.PlanParallel = 1;
    in.RamConflictCheck = in_memory;
    ASSERT_FALSE(Plan(in));
    EXPECT_EQ(obs->Gauge("case_conflict_objects"), 1);
  }
}

TEST_F(PlanFullSyncTest, CaseConflictLookupErrorStopsThePass) {
  struct Broken : testing::FakeTaskRepository {
    // Every case-conflict lookup fails, so the first one ends the pass.
    Result<bool> HasCaseConflict(const std::string&, const std::string&) override {
      return Fail(Error::New("database is locked"));
    }
  };
  for (int i = 0; i < 100; ++i) source->Add(Header("k" + std::to_string(i)), "x");
  repo = std::make_shared<Broken>();
  EXPECT_EQ(Plan(Input()).Text(), "database is locked");
  // Only one of the 100 objects has a row, so the pass stopped right away instead of listing on.
  EXPECT_EQ(repo->Rows("run-1").size(), 1u);  // nothing recorded after the failure
}

TEST_F(PlanFullSyncTest, FailedRowWritesFailThePassAfterRecordingTheRest) {
  for (const char* k : {"a", "b", "c", "d"}) source->Add(Header(k), "x");
  Error disk_full = Error::New("database or disk is full");
  // With one classifier the rows are written in listing order a, b, c, d, so "b" fails first and
  // "c" fails later.
  repo->fail_update["b"] = disk_full;
  repo->fail_update["c"] = Error::New("later failure");
  auto in = Input();
  in.PlanParallel = 1;
  Error err = Plan(in);
  ASSERT_TRUE(err);
  // The returned error wraps the first failure with the key and version, and Is() still matches
  // the original error; the later failure on "c" is not reported.
  EXPECT_TRUE(Is(err, disk_full));
  EXPECT_EQ(err.Text(), "record plan row \"b\" version \"null\": database or disk is full");
  // Rows on both sides of the failures are still written before the pass returns its error.
  EXPECT_TRUE(repo->GetRow("run-1", "a").has_value());
  EXPECT_TRUE(repo->GetRow("run-1", "d").has_value());
}

// A store that lets a test wait for its row writes.
class WatchedRepo : public testing::FakeTaskRepository {
 public:
  Error UpdateObject(const std::string& run_id, const std::string& key,
                     const std::string& version_id, const model::TaskStatus& status,
                     const model::Fields& fields) override {
    // Writes are counted after delegating, whether or not the write failed, and waiters are woken
    // on each one.
    Error err = FakeTaskRepository::UpdateObject(run_id, key, version_id, status, fields);
    std::lock_guard<std::mutex> l(mu_);
    ++writes_;
    cv_.notify_all();
    return err;
  }
  // Bounded, so a recorder that never writes fails the test instead of
  // hanging it.
  void AwaitWrites(int n) {
    std::unique_lock<std::mutex> l(mu_);
    // The wait ends after n writes or 30 seconds, whichever comes first; a timeout is not reported
    // here but shows up as failed row counts in the test.
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return writes_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int writes_ = 0;
};

// Lists two objects, waits until both rows are written, then fails.
class FailAfterTwoRows : public testing::FakeSource {
 public:
  // Holds a plain reference; the test keeps the repository alive through its shared pointer for
  // the whole pass.
  explicit FailAfterTwoRows(WatchedRepo& repo) : repo_(repo) {}
  Error List(const Context& ctx, const ports::ListInput&, Chan<ports::ObjectHeader>& out) override {
    for (const char* k : {"a", "b"}) {
      // A failed Send means the context ended, so the context's error is returned in place of the
      // listing error.
      if (!out.Send(ctx, Header(k))) return ctx.Err();
    }
    // Failing only after both rows are written makes the count of kept rows certain instead of
    // timing-dependent.
    repo_.AwaitWrites(2);
    return Error::New("connection reset");
  }

 private:
  WatchedRepo& repo_;
};

TEST_F(PlanFullSyncTest, ListingErrorKeepsTheRowsWrittenSoFar) {
  auto watched = std::make_shared<WatchedRepo>();
  repo = watched;
  auto in = Input();
  in.Source = std::make_shared<FailAfterTwoRows>(*watched);
  Error err = Plan(in);
  // The listing error comes back as is, while the two rows and their task_pending events remain.
  EXPECT_EQ(err.Text(), "connection reset");
  EXPECT_EQ(repo->Rows("run-1").size(), 2u);
  EXPECT_EQ(obs->EventsOfType("task_pending").size(), 2u);
}

TEST_F(PlanFullSyncTest, CancelledPassIsNeverASuccess) {
  for (int i = 0; i < 50; ++i) source->Add(Header("k" + std::to_string(i)), "x");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the pass starts, so no object can be planned.
  cancel();
  // Even with 50 objects waiting, the result must be the cancellation, never a plain success.
  EXPECT_TRUE(Is(Plan(Input(), ctx), ErrCanceled()));
}

TEST_F(PlanFullSyncTest, ClassificationErrorIsReturned) {
  source->Add(Header("a"), "x");
  // Every Stat call at the destination fails, and that text is returned unchanged.
  sink->stat_error = Error::New("stat: 503 Slow Down");
  EXPECT_EQ(Plan(Input()).Text(), "stat: 503 Slow Down");
}

TEST_F(PlanFullSyncTest, EmptySourceAndMissingTracker) {
  // An empty listing succeeds without writing rows or events.
  ASSERT_FALSE(Plan(Input()));
  EXPECT_TRUE(repo->Rows("run-1").empty());
  EXPECT_TRUE(obs->Events().empty());

  auto in = Input();
  in.Progress = nullptr;
  // A missing tracker is rejected before listing starts, so the source's single List call comes
  // from the first pass.
  EXPECT_EQ(Plan(in).Text(), "progression is required");
  EXPECT_EQ(source->ListCalls(), 1);  // nothing started the second time
}

TEST_F(PlanFullSyncTest, ListingSleeperPacesWithTheInputClock) {
  for (int i = 0; i < 4; ++i) source->Add(Header("k" + std::to_string(i)), "x");
  testing::RecordingSleeper sleeper(&clock);
  auto in = Input();
  in.TargetRPS = 2;
  // The sleeper is built on the fixture clock, the same clock Input() passes in.
  in.ListingSleeper = sleeper.AsSleeper();
  ASSERT_FALSE(Plan(in));
  // At 2 requests per second one token takes 1s / 2 = 500'000'000ns; four objects give two waits,
  // the two beyond a burst of two.
  EXPECT_EQ(sleeper.Delays(),
            (std::vector<Duration>{Duration(500'000'000), Duration(500'000'000)}));
}

}  // namespace
}  // namespace velkor::planner
