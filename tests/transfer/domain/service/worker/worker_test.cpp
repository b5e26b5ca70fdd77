/*
 * Drives the worker pool through scripted task processors and checks what it leaves behind: the
 * results channel, each task's repository row, the observer's events, counters and histograms, and
 * the backoff delays it asks the sleeper for. RunPool is the common path: it fills and closes a
 * queue, runs the pool, then drains results until the pool closes them. ManualClock and
 * RecordingSleeper let tests compare exact timestamps and delays without waiting. Two tests build
 * their own pool to control the context, the sleeper or the queue's lifetime.
 */
#include "transfer/domain/service/worker/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "support/fakes.hpp"
#include "support/transfer_env.hpp"
#include "transfer/domain/model/errors.hpp"

namespace velkor::worker {
namespace {

using std::chrono::seconds;
using testing::ManualClock;
using testing::RecordingSleeper;
using testing::TransferEnv;

// A processor whose answer the test scripts; records what it was given.
class ScriptedProcessor : public model::TaskProcessor {
 public:
  using Fn = std::function<Result<model::ProcessResult>(const model::Task&, int call)>;
  explicit ScriptedProcessor(Fn fn) : fn_(std::move(fn)) {}

  // Counts calls and records the worker label it was handed, then returns whatever the script
  // decides for this call.
  Result<model::ProcessResult> Process(const Context&, const model::WorkerDeps&,
                                       const model::Task& task, const model::RateLimiters&,
                                       const std::string& thread) override {
    int call;
    {
      std::lock_guard<std::mutex> l(mu_);
      // call counts from 1 across all workers, so a script sees one shared call order rather than
      // a per-task one.
      call = ++calls_;
      threads_.insert(thread);
    }
    // fn_ runs after the lock is released, so a script may block, as EachWorkerCarriesItsOwnLabel
    // does, without keeping other workers out of Process.
    return fn_(task, call);
  }
  int Calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  std::set<std::string> Threads() const {
    std::lock_guard<std::mutex> l(mu_);
    return threads_;
  }

 private:
  Fn fn_;
  // mutable so the const readers Calls and Threads can lock it.
  mutable std::mutex mu_;
  int calls_ = 0;
  std::set<std::string> threads_;
};

// Fails every call with the same error, so the pool runs through its whole retry budget.
std::shared_ptr<ScriptedProcessor> Failing(Error err) {
  return std::make_shared<ScriptedProcessor>(
      [err](const model::Task&, int) -> Result<model::ProcessResult> { return Fail(err); });
}
// Succeeds every call, reporting dst_version as the destination version; the empty default reports
// none.
std::shared_ptr<ScriptedProcessor> Succeeding(std::string dst_version = "") {
  return std::make_shared<ScriptedProcessor>(
      [dst_version](const model::Task&, int) -> Result<model::ProcessResult> {
        return model::ProcessResult{dst_version};
      });
}

class WorkerTest : public ::testing::Test {
 protected:
  std::vector<model::WorkerResult> RunPool(model::TaskProcessor* single,
                                           model::TaskProcessor* multi,
                                           const model::WorkerDeps& deps,
                                           const std::vector<model::Task>& tasks,
                                           const Context& ctx = Context::Background()) {
    auto noop = Succeeding();
    // Wraps a test-owned processor in a shared_ptr with a no-op deleter so the pool never deletes
    // it; the caller must keep it alive while RunPool runs. A null argument borrows noop, which
    // lives until RunPool returns.
    auto borrow = [&](model::TaskProcessor* p) {
      return std::shared_ptr<model::TaskProcessor>(p != nullptr ? p : noop.get(),
                                                   [](model::TaskProcessor*) {});
    };
    auto pool = NewWorkerWithProcessors(borrow(single), borrow(multi),
                                        {clock_.AsClock(), sleeper_.AsSleeper()});
    // Sized one above the task count so every Send fits, and closed before Run so the workers stop
    // once the queue is drained.
    auto queue = std::make_shared<model::TaskQueue>(tasks.size() + 1);
    for (const model::Task& t : tasks) queue->Send(t);
    queue->Close();
    auto results = pool->Run(ctx, deps, queue);
    std::vector<model::WorkerResult> out;
    while (auto r = results->Recv()) out.push_back(std::move(*r));
    return out;
  }

  TransferEnv env_;
  ManualClock clock_;
  RecordingSleeper sleeper_;
};

// With the fixture's default budget the task gets four calls, one attempt plus three retries,
// sleeping 1s, 2s and 4s between them. task_started and the stored row report attempt 3, one past
// the incoming Attempt of 2. The result still carries the task as taken.
TEST_F(WorkerTest, FailingTaskIsRetriedWithDoublingDelaysThenFails) {
  model::Task task = env_.AddTask("k", "data");
  task.Attempt = 2;  // picked up twice before in this run
  auto proc = Failing(Error::New("boom"));
  auto results = RunPool(proc.get(), nullptr, env_.Deps(), {task});

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Err.Text(), "boom");
  EXPECT_EQ(results[0].Task.Attempt, 2);  // the task exactly as taken
  EXPECT_EQ(proc->Calls(), 4);
  EXPECT_EQ(sleeper_.Delays(), (std::vector<Duration>{seconds(1), seconds(2), seconds(4)}));

  auto retries = env_.observ->EventsOfType("task_retry");
  ASSERT_EQ(retries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(retries[i]["key"], "k");
    // The three retry events carry attempts 2, 3 and 4 against a max of 4.
    EXPECT_EQ(retries[i]["attempt"], i + 2);
    EXPECT_EQ(retries[i]["max"], 4);
    // 1000 << i gives 1000, 2000 and 4000 ms, matching the doubling sleeps.
    EXPECT_EQ(retries[i]["delay_ms"], int64_t{1000} << i);
    EXPECT_EQ(retries[i]["dir"], "write");
    EXPECT_EQ(retries[i]["error"], "boom");
    EXPECT_EQ(retries[i]["thread_id"], "Thread - 1");
  }
  auto failed = env_.observ->EventsOfType("task_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The failed event must hold exactly these keys; any extra field fails the comparison.
  EXPECT_EQ(failed[0], (ports::Payload{{"type", "task_failed"},
                                       {"key", "k"},
                                       {"error", "boom"},
                                       {"thread_id", "Thread - 1"},
                                       {"version_id", "null"}}));
  auto started = env_.observ->EventsOfType("task_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["attempt"], 3);

  auto row = env_.repo->GetRow(env_.run_id, "k");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, model::kStatusFailed);
  EXPECT_EQ(row->Error, "boom");
  EXPECT_EQ(row->Attempt, 3);
  // StartedAt comes from the injected manual clock, so it compares exactly.
  EXPECT_EQ(row->StartedAt, clock_.Now());

  EXPECT_EQ(env_.observ->CounterTotal("retries"), 3);
  EXPECT_EQ(env_.observ->CounterTotal("objects"), 1);
  // The last counter recorded carries the status label failed; nothing was uploaded, so no wasted
  // bytes are counted.
  EXPECT_EQ(env_.observ->Counters().back().Labels, (ports::Labels{{"status", "failed"}}));
  EXPECT_EQ(env_.observ->CounterTotal("partial_upload_wasted_bytes"), 0);
  bool saw_attempts = false;
  for (const auto& h : env_.observ->Histograms()) {
    if (h.Name == "task_attempts") {
      saw_attempts = true;
      EXPECT_EQ(h.Value, 3);
    }
  }
  EXPECT_TRUE(saw_attempts);
}

TEST_F(WorkerTest, RetryDirectionFollowsTheFailingSide) {
  struct Case {
    Error err;
    std::string dir;
  } cases[] = {
      {model::NewSourceError(Error::New("read reset")), "read"},
      {Wrap(model::NewSourceError(Error::New("x")), "outer"), "read"},
      {model::NewSinkError(Error::New("503")), "write"},
      {Error::New("rate: limiter"), "write"},
  };
  for (const Case& c : cases) {
    // Source errors classify as read even when wrapped; sink errors and errors carrying neither
    // mark fall back to write.
    EXPECT_EQ(ClassifyRetryDir(c.err), c.dir) << c.err.Text();
  }
  model::Task task = env_.AddTask("k", "data");
  model::WorkerDeps deps = env_.Deps();
  // One retry is enough to see one retry event and the direction label on the retries counter.
  deps.MaxRetries = 1;
  auto proc = Failing(model::NewSourceError(Error::New("read reset")));
  RunPool(proc.get(), nullptr, deps, {task});
  EXPECT_EQ(env_.observ->EventsOfType("task_retry").at(0)["dir"], "read");
  for (const auto& c : env_.observ->Counters()) {
    if (c.Name == "retries") {
      EXPECT_EQ(c.Labels, (ports::Labels{{"dir", "read"}}));
    }
  }
}

TEST_F(WorkerTest, EveryTaskGetsAtLeastOneAttempt) {
  // Zero and negative budgets still give exactly one call and no retry events. Each pass uses its
  // own TransferEnv so rows and events from earlier passes don't mix in.
  for (int retries : {0, -1, -5}) {
    SCOPED_TRACE(retries);
    TransferEnv env;
    model::Task task = env.AddTask("k", "data");
    model::WorkerDeps deps = env.Deps();
    deps.MaxRetries = retries;
    auto failing = Failing(Error::New("boom"));
    auto results = RunPool(failing.get(), nullptr, deps, {task});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(failing->Calls(), 1);
    EXPECT_EQ(results[0].Err.Text(), "boom");
    EXPECT_EQ(env.repo->GetRow(env.run_id, "k")->Status, model::kStatusFailed);
    EXPECT_TRUE(env.observ->EventsOfType("task_retry").empty());
  }
}

TEST_F(WorkerTest, ProcessorChoiceAtTheMultipartThreshold) {
  struct Case {
    int64_t size;
    bool sink_multipart;
    bool multipart;
  } cases[] = {{99, true, false}, {100, true, true}, {1000, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TransferEnv env(false, c.sink_multipart);
    model::Task task = env.AddTask("k", std::string(static_cast<size_t>(c.size), 'x'));
    model::WorkerDeps deps = env.Deps();
    deps.MultipartThreshold = 100;
    auto single = Succeeding();
    // multi fails so its use shows in the wasted bytes counter, while single succeeds and adds
    // none.
    auto multi = Failing(Error::New("part refused"));
    auto results = RunPool(single.get(), multi.get(), deps, {task});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(multi->Calls() > 0, c.multipart);
    EXPECT_EQ(single->Calls() > 0, !c.multipart);
    EXPECT_EQ(env.observ->Counters().at(0).Labels,
              (ports::Labels{{"type", c.multipart ? "multipart" : "single"}}));
    // A failed multipart upload counts its whole size as wasted.
    EXPECT_EQ(env.observ->CounterTotal("partial_upload_wasted_bytes"),
              c.multipart ? static_cast<double>(c.size) : 0);
  }
}

TEST_F(WorkerTest, SuccessClearsTheErrorAndKeepsAnEarlierDestinationVersion) {
  model::Task task = env_.AddTask("k", "data");
  task.VersionID = "";
  // A failed row with an old error and destination version is stored first; UpdateObject returns
  // an error value that is empty on success.
  ASSERT_FALSE(env_.repo->UpdateObject(
      env_.run_id, "k", "null", model::kStatusFailed,
      {{"error", std::string("old")}, {"dst_version_id", std::string("dv-old")}}));
  // A success reporting no destination version clears the error but keeps dv-old; the later run
  // reporting dv-new overwrites it.
  auto none = Succeeding("");
  auto results = RunPool(none.get(), nullptr, env_.Deps(), {task});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Err);
  auto row = env_.repo->GetRow(env_.run_id, "k");
  EXPECT_EQ(row->Status, model::kStatusCompleted);
  EXPECT_EQ(row->Error, "");
  EXPECT_EQ(row->DstVersionID, "dv-old");
  EXPECT_EQ(row->FinishedAt, clock_.Now());
  auto finished = env_.observ->EventsOfType("task_finished");
  ASSERT_EQ(finished.size(), 1u);
  // bytes is the payload length, 4 for "data".
  EXPECT_EQ(finished[0]["bytes"], 4);
  EXPECT_EQ(finished[0]["multipart"], false);
  EXPECT_TRUE(finished[0]["duration"].is_number_float());
  // With an empty VersionID neither task_finished nor task_started carries a version_id key.
  EXPECT_FALSE(finished[0].contains("version_id"));
  EXPECT_FALSE(env_.observ->EventsOfType("task_started").at(0).contains("version_id"));

  auto versioned = Succeeding("dv-new");
  RunPool(versioned.get(), nullptr, env_.Deps(), {task});
  EXPECT_EQ(env_.repo->GetRow(env_.run_id, "k")->DstVersionID, "dv-new");
}

TEST_F(WorkerTest, EachWorkerCarriesItsOwnLabel) {
  // Both tasks are held until both workers have one, so each worker takes one.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto proc = std::make_shared<ScriptedProcessor>(
      [&](const model::Task&, int) -> Result<model::ProcessResult> {
        std::unique_lock<std::mutex> l(mu);
        ++arrived;
        // notify_all wakes the first caller when the second arrives; the wait predicate also lets
        // the second caller pass straight through.
        cv.notify_all();
        cv.wait(l, [&] { return arrived >= 2; });
        return model::ProcessResult{};
      });
  model::WorkerDeps deps = env_.Deps();
  // Parallel sets the worker count; with fewer than two workers the wait above would never end.
  deps.Parallel = 2;
  auto results =
      RunPool(proc.get(), nullptr, deps, {env_.AddTask("a", "1"), env_.AddTask("b", "2")});
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(proc->Threads(), (std::set<std::string>{"Thread - 1", "Thread - 2"}));
}

TEST_F(WorkerTest, ClosedEmptyQueueClosesTheResults) {
  // Null processors become noop; with no tasks neither is called and the results close empty.
  EXPECT_TRUE(RunPool(nullptr, nullptr, env_.Deps(), {}).empty());
}

TEST_F(WorkerTest, ContextEndingDuringBackoffEndsTheTaskWithItsError) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The init-capture copies cancel because a lambda cannot capture a structured binding before
  // C++20. On the first backoff this sleeper cancels the context and returns its error, so the
  // task ends with the cancellation instead of a retry.
  Sleeper cancelling = [&, cancel = cancel](const Context& c, Duration) {
    cancel();
    return c.Err();
  };
  auto pool = NewWorkerWithProcessors(Failing(Error::New("boom")), Succeeding(),
                                      {SystemClock(), cancelling});
  auto queue = std::make_shared<model::TaskQueue>(2);
  queue->Send(env_.AddTask("k", "data"));
  queue->Close();
  auto results = pool->Run(ctx, env_.Deps(), queue);
  auto r = results->Recv();
  ASSERT_TRUE(r);
  EXPECT_TRUE(Is(r->Err, ErrCanceled()));
  // The stored row carries the context's error text, and the results close after this single
  // result.
  EXPECT_EQ(env_.repo->GetRow(env_.run_id, "k")->Error, "context canceled");
  EXPECT_FALSE(results->Recv());
}

// Passing means destroying the pool returned, even though its one result was never received and
// its queue never closed; a hang here stalls the test.
TEST_F(WorkerTest, DroppingThePoolFreesWorkersNobodyServes) {
  auto queue = std::make_shared<model::TaskQueue>(2);
  queue->Send(env_.AddTask("k", "data"));  // its result is never taken
  {
    auto pool = NewWorkerWithProcessors(Succeeding(), Succeeding());
    auto results = pool->Run(Context::Background(), env_.Deps(), queue);
  }  // the queue was never closed either
  SUCCEED();
}

}  // namespace
}  // namespace velkor::worker
