// The sync use case over in-memory ports with the real planner, queue and
// worker pool: its checks, its outcomes and its events.
#include "transfer/application/commands/start_sync.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/service/queue/queue.hpp"
#include "transfer/domain/service/worker/worker.hpp"

namespace velkor::commands {
namespace {

using testing::FakeObservability;
using testing::FakeSink;
using testing::FakeSource;
using testing::FakeTaskRepository;

// Each test gets fresh fakes; one FakeTaskRepository serves as both run and task store, so run
// status and task rows can be checked in one place.
struct Fixture {
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeSink> sink;
  std::shared_ptr<FakeTaskRepository> store = std::make_shared<FakeTaskRepository>();
  std::shared_ptr<FakeObservability> observ = std::make_shared<FakeObservability>();
  SyncCommand cmd;

  explicit Fixture(bool versioning = false)
      : sink(std::make_shared<FakeSink>(versioning, versioning)) {
    cmd.Runs = store;
    cmd.Tasks = store;
    cmd.Source = source;
    cmd.Sink = sink;
    cmd.Observ = observ;
    cmd.Clock = SystemClock();
    worker::Options wo;
    // Returns the context's error instead of waiting, so a retry delay ends at once, and carries
    // the cancellation error once the context is cancelled.
    wo.Sleeper = [](const Context& ctx, Duration) { return ctx.Err(); };
    cmd.Worker = worker::NewWorker(wo);
    cmd.Progress = progression::NewTracker(Instant::Now());
    cmd.Planner = planner::NewFullSyncService();
    cmd.Queue = std::make_shared<queue::QueueService>();
  }

  SyncOptions Options(const std::string& run_id = "r") {
    SyncOptions o;
    o.RunID = run_id;
    o.Source = "src";
    o.Destination = "dst";
    o.Policy = *value::NewPolicyComparator("size,etag", {});
    o.Parallel = 2;
    o.PlanParallel = 1;
    o.UnsupportedKeyAction = "fail";
    return o;
  }

  std::vector<std::string> EventTypes() const {
    std::vector<std::string> out;
    // Events without a type field add an empty string, so positions in the result match positions
    // in the recorded events.
    for (const auto& e : observ->Events()) out.push_back(e.value("type", ""));
    return out;
  }
};

TEST(SyncCommandTest, OptionChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, SyncOptions&)> set;
    const char* message;
  };
  // Each case breaks exactly one thing on top of the otherwise valid options from Options().
  const Case cases[] = {
      {"plan with resume", [](Fixture&, SyncOptions& o) { o.PlanOnly = o.Resume = true; },
       "plan mode cannot be combined with resume"},
      {"incremental with resume", [](Fixture&, SyncOptions& o) { o.Incremental = o.Resume = true; },
       "incremental cannot be combined with resume (resume is resolved automatically)"},
      {"no run id", [](Fixture&, SyncOptions& o) { o.RunID = ""; }, "run ID is required"},
      {"versions on a plain destination",
       [](Fixture&, SyncOptions& o) {
         // Any version filter counts here; with the fake sink built without versioning it is
         // refused.
         o.VersionFilter = ports::VersionFilter{"all", {}, {}};
       },
       "destination does not support versioned transfers (--version-mode requires an "
       "S3-compatible destination)"},
      {"object lock on a plain destination", [](Fixture&, SyncOptions& o) { o.ObjectLock = true; },
       "destination does not support Object Lock (--object-lock requires an S3-compatible "
       "destination)"},
      {"unreachable source",
       [](Fixture& f, SyncOptions&) { f.source->access_error = Error::New("no route"); },
       "source is not reachable: no route"},
  };
  for (const Case& c : cases) {
    Fixture f;
    SyncOptions o = f.Options();
    c.set(f, o);
    Error err = f.cmd.Run(Context::Background(), o);
    EXPECT_EQ(err.Text(), c.message) << c.name;
    // No run record for r shows each refusal came before the run was written.
    EXPECT_FALSE(f.store->GetRun("r").has_value()) << c.name;  // nothing written
  }
}

TEST(SyncCommandTest, IncrementalRunRecordedForOtherEndpointsIsRefused) {
  Fixture f;
  // Records run r for "src/", so the trailing slash alone makes the recorded endpoints differ from
  // the options' "src".
  ASSERT_FALSE(f.store->Start("r", "src/", "dst"));
  SyncOptions o = f.Options();
  o.Incremental = true;
  EXPECT_EQ(f.cmd.Run(Context::Background(), o).Text(),
            "run \"r\" was recorded for src/ -> dst but the current arguments are src -> dst; "
            "refusing to corrupt the incremental baseline (use a different --run-id or omit it "
            "to auto-select)");
}

TEST(SyncCommandTest, IncrementalWithoutRunIdStartsFromScratchUnderANewId) {
  Fixture f;
  f.source->AddObject("a", "1");
  // An empty run ID is allowed with Incremental, unlike the plain empty ID refused in the option
  // checks.
  SyncOptions o = f.Options("");
  o.Incremental = true;
  ASSERT_FALSE(f.cmd.Run(Context::Background(), o));
  auto resolved = f.observ->EventsOfType("incremental_resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0]["mode"], "from-scratch");
  const std::string id = resolved[0]["runID"];
  // rfind starting at position 0 only tests that the generated ID begins with "run-".
  EXPECT_EQ(id.rfind("run-", 0), 0u);
  EXPECT_EQ(f.store->GetRun(id)->Status, model::kRunCompleted);
}

TEST(SyncCommandTest, FailuresNameTheFirstFailedKeyAndTheRunFails) {
  Fixture f;
  f.source->AddObject("a", "1");
  f.source->AddObject("b", "2");
  f.source->AddObject("c", "3");
  // Only b fails, yet a and c are still copied, so one failed key does not stop the others.
  f.sink->fail_put["b"] = Error::New("disk full");
  Error err = f.cmd.Run(Context::Background(), f.Options());
  EXPECT_EQ(err.Text(), "upload failed on b: disk full");
  EXPECT_EQ(f.store->GetRun("r")->Status, model::kRunFailed);
  EXPECT_EQ(f.sink->Content("a"), "1");
  EXPECT_EQ(f.sink->Content("c"), "3");
  auto types = f.EventTypes();
  // The outcome is recorded before the summary.
  auto finished = std::find(types.begin(), types.end(), "run_finished");
  auto summary = std::find(types.begin(), types.end(), "sync_completed");
  ASSERT_NE(finished, types.end());
  ASSERT_NE(summary, types.end());
  // Comparing the iterators compares the positions of the two events in the recorded order.
  EXPECT_LT(finished, summary);
  EXPECT_EQ(f.observ->EventsOfType("run_finished")[0]["status"], "failed");
}

TEST(SyncCommandTest, PlanOnlyEndsPlannedWithoutTransfer) {
  Fixture f;
  f.source->AddObject("a", "1");
  SyncOptions o = f.Options();
  o.PlanOnly = true;
  ASSERT_FALSE(f.cmd.Run(Context::Background(), o));
  EXPECT_EQ(f.store->GetRun("r")->Status, model::kRunPlanned);
  EXPECT_TRUE(f.sink->Keys().empty());
  EXPECT_TRUE(f.observ->EventsOfType("sync_started").empty());
  EXPECT_TRUE(f.observ->EventsOfType("sync_completed").empty());
  // The stage gauge reports completed for the command even though the run's stored status is
  // planned.
  EXPECT_EQ(f.observ->Gauge("run_stage", {{"run_id", "r"}, {"stage", "completed"}}), 1);
}

TEST(SyncCommandTest, CancelledDuringTransferLeavesTheRunRunningButSummarises) {
  Fixture f;
  // More objects than the task queue holds, so the producer is still feeding
  // when the command ends.
  for (int i = 0; i < 20; ++i) f.source->AddObject("k" + std::to_string(i), "x");
  // cancel goes to the sink, so cancellation is triggered from inside the transfer rather than by
  // the test thread.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The first object's put cancels the command: the collector sees the end.
  class CancellingSink : public FakeSink {
   public:
    explicit CancellingSink(CancelFunc c) : cancel_(std::move(c)) {}
    Result<ports::ObjectHeader> Put(const Context& ctx, const std::string& key, Reader& content,
                                    int64_t size, const ports::StringMap& md,
                                    const ports::StringMap& tags, bool overwrite) override {
      // The context is already cancelled when the fake's own put runs, and each later put calls
      // cancel again.
      cancel_();
      return FakeSink::Put(ctx, key, content, size, md, tags, overwrite);
    }

   private:
    CancelFunc cancel_;
  };
  // Only the command's sink is replaced; f.sink is not used for the transfer in this test.
  f.cmd.Sink = std::make_shared<CancellingSink>(cancel);
  Error err = f.cmd.Run(ctx, f.Options());
  EXPECT_TRUE(Is(err, ErrCanceled()));
  // Staying running with no run_finished event is what separates a cancelled run from the failed
  // run of the earlier test, which does record its outcome.
  EXPECT_EQ(f.store->GetRun("r")->Status, model::kRunRunning);
  EXPECT_TRUE(f.observ->EventsOfType("run_finished").empty());
  EXPECT_EQ(f.observ->EventsOfType("sync_completed").size(), 1u);
}

TEST(SyncCommandTest, EmptyRunCompletesAndPublishesLiveStatsOnce) {
  Fixture f;
  ASSERT_FALSE(f.cmd.Run(Context::Background(), f.Options()));
  EXPECT_EQ(f.store->GetRun("r")->Status, model::kRunCompleted);
  int sync_duration = 0;
  // Each bool adds 0 or 1, so this counts the gauges named sync_duration.
  for (const auto& g : f.observ->Gauges()) sync_duration += g.Name == "sync_duration";
  EXPECT_EQ(sync_duration, 2);                       // the final live statistics and the summary
  EXPECT_EQ(f.observ->Gauge("buffer_capacity"), 4);  // a multiplier below 2 counts as 2
}

}  // namespace
}  // namespace velkor::commands
