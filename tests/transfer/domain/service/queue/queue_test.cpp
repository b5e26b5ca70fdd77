/*
 * Covers the queue service that resumes a stored plan and the versioned dispatcher that releases
 * one version of a key at a time. QueueSavedPlan reads the runnable rows of a run, resets each to
 * pending with a new start time, and sends them to a task queue in key order. It records
 * task_resumed per row and one resume_pending_loaded summary. The dispatcher tests run DispatchAll
 * on a thread, feed keys with AddKey, close the input, then take tasks and hand each back through
 * Complete, which releases the next version. The last test joins producer, dispatcher, worker pool
 * and collector over a one-slot queue.
 */
#include "transfer/domain/service/queue/queue.hpp"

#include <gtest/gtest.h>

#include "platform/group.hpp"
#include "platform/md5.hpp"
#include "support/fakes.hpp"
#include "support/transfer_env.hpp"
#include "transfer/domain/service/worker/worker.hpp"

namespace velkor::queue {
namespace {

using testing::FakeObservability;
using testing::FakeTaskRepository;
using testing::ManualClock;

class QueueTest : public ::testing::Test {
 protected:
  QueueSavedPlanInput Input() {
    // Each call builds a new tracker at the manual clock's current instant.
    return {"run-1", repo_, observ_, progression::NewTracker(clock_.Now()), clock_.AsClock()};
  }
  // A stored row of `key` at `version`, modified at second `mtime`.
  void Row(const std::string& key, const std::string& version, int mtime,
           const model::TaskStatus& status, model::Fields extra = {}) {
    // The modification time is always set from the offset; size defaults to 10 + mtime unless
    // given, so "a" at mtime 2 has size 12.
    extra["mtime"] = Instant::FromUnix(1'600'000'000 + mtime);
    extra.try_emplace("size", int64_t{10 + mtime});
    ASSERT_FALSE(repo_->UpdateObject("run-1", key, version, status, extra));
  }
  model::TaskStatus StatusOf(const std::string& key, const std::string& version) {
    return repo_->GetRow("run-1", key, version)->Status;
  }

  ManualClock clock_;
  std::shared_ptr<FakeTaskRepository> repo_ = std::make_shared<FakeTaskRepository>();
  std::shared_ptr<FakeObservability> observ_ = std::make_shared<FakeObservability>();
  QueueService service_;
};

// Takes whatever is queued without blocking and renders each task as "key@version".
std::vector<std::string> Drain(model::TaskQueue& q) {
  std::vector<std::string> keys;
  while (auto t = q.TryRecv()) keys.push_back(t->Key + "@" + t->VersionID);
  return keys;
}

// Pending, failed and running rows are runnable and completed ones are not, so c is left out and
// a, b, d, e go out in key order.
TEST_F(QueueTest, SavedPlanFeedsEveryRunnableRowInKeyOrder) {
  Row("b", "null", 1, model::kStatusPending, {{"attempt", int64_t{1}}});
  Row("a", "null", 2, model::kStatusFailed,
      {{"attempt", int64_t{2}},
       {"error", std::string("timeout")},
       {"metadata", std::string(R"({"m":"1"})")}});
  Row("c", "null", 3, model::kStatusCompleted);
  Row("d", "null", 4, model::kStatusRunning);
  Row("e", "v1", 5, model::kStatusPending, {{"is_delete_marker", true}});
  model::TaskQueue out(10);
  ASSERT_FALSE(service_.QueueSavedPlan(Context::Background(), Input(), out));

  std::vector<model::Task> tasks;
  while (auto t = out.TryRecv()) tasks.push_back(*t);
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].Key, "a");
  // The failed row keeps its attempt count, its error is cleared, and its stored JSON metadata is
  // parsed back into a map.
  EXPECT_EQ(tasks[0].Attempt, 2);
  EXPECT_EQ(tasks[0].Metadata, (model::StringMap{{"m", "1"}}));
  EXPECT_EQ(tasks[0].Action, model::kActionCopy);
  EXPECT_EQ(tasks[1].Key, "b");
  EXPECT_EQ(tasks[2].Key, "d");
  // The row flagged is_delete_marker comes back with the delete-marker action.
  EXPECT_EQ(tasks[3].Action, model::kActionDeleteMarker);
  for (const model::Task& t : tasks) EXPECT_EQ(t.Status, model::kStatusPending);

  auto a = repo_->GetRow("run-1", "a");
  EXPECT_EQ(a->Status, model::kStatusPending);
  EXPECT_EQ(a->Error, "");
  EXPECT_EQ(a->Attempt, 2);
  EXPECT_EQ(a->StartedAt, clock_.Now());
  EXPECT_EQ(a->Metadata, R"({"m":"1"})");
  EXPECT_EQ(StatusOf("c", "null"), model::kStatusCompleted);

  auto resumed = observ_->EventsOfType("task_resumed");
  ASSERT_EQ(resumed.size(), 4u);
  // Size 12 is the helper's default of 10 plus mtime 2.
  EXPECT_EQ(resumed[0], (ports::Payload{{"type", "task_resumed"},
                                        {"key", "a"},
                                        {"size", 12},
                                        {"attempt", 2},
                                        {"version_id", "null"}}));
  EXPECT_EQ(observ_->EventsOfType("resume_pending_loaded").at(0)["count"], 4);
  // A queued plan also publishes an eta gauge.
  EXPECT_TRUE(observ_->Gauge("eta"));
}

TEST_F(QueueTest, NothingRunnableQueuesNothing) {
  Row("c", "null", 1, model::kStatusCompleted);
  model::TaskQueue out(4);
  ASSERT_FALSE(service_.QueueSavedPlan(Context::Background(), Input(), out));
  EXPECT_EQ(out.Len(), 0u);
  // With nothing runnable, not even the resume_pending_loaded summary is recorded.
  EXPECT_TRUE(observ_->Events().empty());
}

TEST_F(QueueTest, FailuresStopTheQueueing) {
  model::TaskQueue out(4);
  QueueSavedPlanInput in = Input();
  in.RunID = "";
  EXPECT_EQ(service_.QueueSavedPlan(Context::Background(), in, out).Text(),
            "saved plan requires a non-empty run ID");
  in = Input();
  in.Progress = nullptr;
  // The missing tracker is reported before the missing dispatcher.
  EXPECT_EQ(service_.QueueVersionedPlan(Context::Background(), in, nullptr).Text(),
            "progression is required");
  EXPECT_EQ(service_.QueueVersionedPlan(Context::Background(), Input(), nullptr).Text(),
            "versioned dispatcher is required");

  Row("a", "null", 1, model::kStatusPending);
  Row("b", "null", 2, model::kStatusPending);
  repo_->fail_update["b"] = Error::New("database is locked");
  // The failing update on "b" stops the queueing after "a" was already sent, and the summary event
  // is not recorded.
  EXPECT_EQ(service_.QueueSavedPlan(Context::Background(), Input(), out).Text(),
            "database is locked");
  EXPECT_EQ(Drain(out), (std::vector<std::string>{"a@null"}));
  EXPECT_TRUE(observ_->EventsOfType("resume_pending_loaded").empty());

  // A full queue and an ended context.
  repo_->fail_update.clear();
  model::TaskQueue tight(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // A one-slot queue and an already-ended context must give the cancellation error.
  EXPECT_TRUE(Is(service_.QueueSavedPlan(ctx, Input(), tight), ErrCanceled()));
}

class DispatcherTest : public QueueTest {
 protected:
  void Start() {
    // DispatchAll runs on its own thread and keeps running until the input is closed and every
    // released version is completed.
    dispatcher_ = NewVersionedDispatcher(out_, NewVersionedTaskFetcher(Input()));
    threads_.Go([this] { dispatch_err_ = dispatcher_->DispatchAll(Context::Background()); });
  }
  std::string Next() {
    auto t = out_->Recv();
    if (!t) return "<closed>";
    // The task is kept under "key@version" so Complete can hand exactly that task back.
    taken_[t->Key + "@" + t->VersionID] = *t;
    return t->Key + "@" + t->VersionID;
  }
  void Complete(const std::string& id, Error err = Error()) {
    // A default Error means the version succeeded.
    ASSERT_FALSE(dispatcher_->Complete(Context::Background(), {taken_.at(id), err}));
  }
  Error Finish() {
    threads_.Wait();
    return dispatch_err_;
  }

  std::shared_ptr<model::TaskQueue> out_ = std::make_shared<model::TaskQueue>(8);
  std::shared_ptr<VersionedDispatcher> dispatcher_;
  std::map<std::string, model::Task> taken_;
  Error dispatch_err_;
  TaskGroup threads_;
};

TEST_F(DispatcherTest, VersionsOfOneKeyGoOneAfterAnotherOldestFirst) {
  // Rows are stored out of order with mixed statuses, yet v1 (mtime 1) goes first and v3 last.
  Row("k", "v3", 3, model::kStatusPending);
  Row("k", "v1", 1, model::kStatusRunning);
  Row("k", "v2", 2, model::kStatusFailed);
  Start();
  ASSERT_FALSE(dispatcher_->AddKey(Context::Background(), "k"));
  dispatcher_->CloseInput();
  EXPECT_EQ(Next(), "k@v1");
  EXPECT_EQ(StatusOf("k", "v2"), model::kStatusFailed);  // not fetched yet
  Complete("k@v1");
  EXPECT_EQ(Next(), "k@v2");
  // v3 still has its stored status, since it has not been fetched yet.
  EXPECT_EQ(StatusOf("k", "v3"), model::kStatusPending);
  Complete("k@v2");
  EXPECT_EQ(Next(), "k@v3");
  Complete("k@v3");
  EXPECT_FALSE(Finish());
  EXPECT_EQ(observ_->EventsOfType("task_resumed").size(), 3u);
  EXPECT_EQ(out_->Len(), 0u);
}

TEST_F(DispatcherTest, FailedVersionHoldsBackTheNewerOnesUntilTheNextPass) {
  Row("k", "v1", 1, model::kStatusPending);
  Row("k", "v2", 2, model::kStatusPending, {{"attempt", int64_t{4}}});
  Start();
  ASSERT_FALSE(dispatcher_->AddKey(Context::Background(), "k"));
  dispatcher_->CloseInput();
  EXPECT_EQ(Next(), "k@v1");
  // The test marks the row failed itself before reporting the error through Complete.
  ASSERT_FALSE(repo_->UpdateObject("run-1", "k", "v1", model::kStatusFailed, {}));
  Complete("k@v1", Error::New("503"));
  EXPECT_FALSE(Finish());
  EXPECT_EQ(out_->Len(), 0u);
  // v2 is never dispatched in this pass, and its attempt count stays as stored.
  EXPECT_EQ(repo_->GetRow("run-1", "k", "v2")->Attempt, 4);  // untouched, still runnable

  // The next pass starts again from the failed, oldest version.
  out_ = std::make_shared<model::TaskQueue>(8);
  Start();
  ASSERT_FALSE(dispatcher_->AddKey(Context::Background(), "k"));
  dispatcher_->CloseInput();
  EXPECT_EQ(Next(), "k@v1");
  Complete("k@v1");
  EXPECT_EQ(Next(), "k@v2");
  Complete("k@v2");
  EXPECT_FALSE(Finish());
}

TEST_F(DispatcherTest, DifferentKeysAreInFlightTogether) {
  for (const char* key : {"a", "b"}) {
    Row(key, "v1", 1, model::kStatusPending);
    Row(key, "v2", 2, model::kStatusPending);
  }
  Start();
  ASSERT_FALSE(dispatcher_->AddKey(Context::Background(), "a"));
  ASSERT_FALSE(dispatcher_->AddKey(Context::Background(), "b"));
  // Both keys' first versions come out before either is completed.
  std::set<std::string> first = {Next(), Next()};
  EXPECT_EQ(first, (std::set<std::string>{"a@v1", "b@v1"}));
  dispatcher_->CloseInput();
  Complete("b@v1");
  // Completing b@v1 releases b@v2 without waiting for key "a".
  EXPECT_EQ(Next(), "b@v2");
  Complete("a@v1");
  EXPECT_EQ(Next(), "a@v2");
  Complete("a@v2");
  Complete("b@v2");
  EXPECT_FALSE(Finish());
}

TEST_F(DispatcherTest, InputClosingAndEnding) {
  Start();
  dispatcher_->CloseInput();
  dispatcher_->CloseInput();  // harmless
  EXPECT_FALSE(Finish());
  // Once ended, the dispatcher answers at once.
  EXPECT_FALSE(dispatcher_->AddKey(Context::Background(), "k"));

  VersionedDispatcher open(out_, NewVersionedTaskFetcher(Input()));
  open.CloseInput();
  // A dispatcher whose input was closed before it ran refuses new keys.
  EXPECT_EQ(open.AddKey(Context::Background(), "k").Text(), "versioned dispatcher input closed");

  VersionedDispatcher no_fetcher(out_, nullptr);
  EXPECT_EQ(no_fetcher.DispatchAll(Context::Background()).Text(),
            "versioned dispatcher requires a task fetcher");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  VersionedDispatcher cancelled(out_, NewVersionedTaskFetcher(Input()));
  EXPECT_TRUE(Is(cancelled.DispatchAll(ctx), ErrCanceled()));
  // Complete on the cancelled dispatcher, with an empty result, still returns no error.
  EXPECT_FALSE(cancelled.Complete(Context::Background(), {}));
}

// The whole versioned transfer: producer, dispatcher, worker pool and a
// collector reporting every result, over a task queue of one slot. Every
// version arrives, in order of age, and nothing waits forever.
TEST_F(QueueTest, VersionedTransferEndToEnd) {
  testing::TransferEnv env(/*versioning=*/true);
  env.repo = repo_;
  env.observ = observ_;
  env.run_id = "run-1";
  const int kKeys = 8;
  const int kVersions = 3;
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = "key" + std::to_string(k);
    // Versions are added newest first, but each row's mtime equals its version number, so age
    // order is v1, v2, v3.
    for (int v = kVersions; v >= 1; --v) {  // the store's newest-first order
      const std::string content = key + " version " + std::to_string(v);
      ports::ObjectHeader h;
      h.Key = key;
      h.VersionID = "v" + std::to_string(v);
      env.source->Add(h, content);
      // Rows carry the content's size and MD5 ETag, plus an overwrite flag.
      Row(key, h.VersionID, v, model::kStatusPending,
          {{"size", static_cast<int64_t>(content.size())},
           {"etag", Md5Hex(content)},
           {"overwrite", true}});
    }
  }
  model::WorkerDeps deps = env.Deps();
  deps.Parallel = 3;
  deps.Versioned = true;
  // One slot forces the dispatcher, workers and collector to take turns, which is where a missing
  // Complete would stall.
  auto queue = std::make_shared<model::TaskQueue>(1);
  auto dispatcher = NewVersionedDispatcher(queue, NewVersionedTaskFetcher(Input()));
  auto pool = worker::NewWorker();
  auto results = pool->Run(Context::Background(), deps, queue);

  Error queue_err;
  TaskGroup producer;
  // The producer feeds keys while DispatchAll runs, closes the dispatcher input, waits for
  // dispatching to end, and only then closes the task queue so the worker pool's results end.
  producer.Go([&] {
    TaskGroup dispatch;
    Error dispatch_err;
    dispatch.Go([&] { dispatch_err = dispatcher->DispatchAll(Context::Background()); });
    queue_err = service_.QueueVersionedPlan(Context::Background(), Input(), dispatcher);
    dispatcher->CloseInput();
    dispatch.Wait();
    // A queueing error takes precedence over a dispatch error.
    if (!queue_err) queue_err = dispatch_err;
    queue->Close();
  });
  int done = 0;
  while (auto r = results->Recv()) {
    EXPECT_FALSE(r->Err) << r->Err.Text();
    // Each result goes back to the dispatcher, which releases that key's next version; without
    // this DispatchAll would not finish.
    EXPECT_FALSE(dispatcher->Complete(Context::Background(), *r));
    ++done;
  }
  producer.Wait();
  EXPECT_FALSE(queue_err);
  EXPECT_EQ(done, kKeys * kVersions);
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = "key" + std::to_string(k);
    auto versions = env.sink->Versions(key);
    ASSERT_EQ(versions.size(), static_cast<size_t>(kVersions));
    for (int v = 1; v <= kVersions; ++v) {
      // The sink's versions must hold v1, v2, v3 content in that order.
      EXPECT_EQ(versions[v - 1].Content, key + " version " + std::to_string(v));
      // Each version also has an MD5 object named "<key>.v.<version>.md5" holding the digest of
      // that version's content.
      EXPECT_EQ(env.sink->Content(key + ".v.v" + std::to_string(v) + ".md5"),
                Md5Hex(versions[v - 1].Content));
      EXPECT_EQ(StatusOf(key, "v" + std::to_string(v)), model::kStatusCompleted);
    }
  }
  // The summary counts all 8 * 3 = 24 queued versions.
  EXPECT_EQ(observ_->EventsOfType("resume_pending_loaded").at(0)["count"], kKeys * kVersions);
}

}  // namespace
}  // namespace velkor::queue
