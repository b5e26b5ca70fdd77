/*
 * Runs transfer tasks on a pool of threads, one set of threads per Run. Each worker takes a task
 * from the task queue and marks its row running. It then picks the multipart or the single
 * processor from the task size and the sink, and drives that processor through ProcessWithRetry.
 * It records the outcome in the task store, events and metrics, and sends one WorkerResult to the
 * run's results queue. Processing follows the run's context, while queue waits follow the pool's
 * shutdown context. Run starts the workers plus one closer thread that closes the results queue
 * after the last worker returns, and the destructor joins those closers.
 */
#include "transfer/domain/service/worker/worker.hpp"

#include <algorithm>
#include <chrono>

#include "transfer/domain/model/errors.hpp"
#include "transfer/infra/ratelimit/limiters.hpp"
#include "transfer/processor/common.hpp"
#include "transfer/processor/multipart_processor.hpp"
#include "transfer/processor/single_processor.hpp"

namespace velkor::worker {

// Source errors count as "read" and every other error as "write". The label goes on the "retries"
// counter and on the task_retry event.
std::string ClassifyRetryDir(const Error& err) {
  return model::IsSourceError(err) ? "read" : "write";
}

// ProcessWithRetry passes n − 1 here, so the wait before attempt 2 uses retry 1 and the wait
// before attempt 3 uses retry 2.
Duration RetryDelay(Duration base, int retry) { return processor::BackoffDelay(base, retry); }

Result<model::ProcessResult> ProcessWithRetry(const Context& ctx, const model::WorkerDeps& deps,
                                              model::TaskProcessor& processor,
                                              const model::Task& task,
                                              const model::RateLimiters& limiters,
                                              const std::string& thread, const Sleeper& sleeper) {
  // Attempts are numbered from 1, and attempt 1 runs at once with no wait.
  const int attempts = processor::AttemptsFor(deps.MaxRetries);
  // Holds the error of the attempt just failed; it is only read after at least one failure, when n
  // > 1 or when the loop ends.
  Error last;
  for (int n = 1; n <= attempts; ++n) {
    if (n > 1) {
      const std::string dir = ClassifyRetryDir(last);
      const Duration delay = RetryDelay(deps.RetryBaseDelay, n - 1);
      deps.Observ->IncCounter("retries", {{"dir", dir}});
      (void)deps.Observ->LogEvent(
          deps.RunID,
          {{"type", "task_retry"},
           {"key", task.Key},
           {"attempt", n},
           {"max", attempts},
           {"error", last.Text()},
           {"dir", dir},
           {"delay_ms", static_cast<int64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())},
           {"thread_id", thread}});
      // An interrupted wait reports the run's cancellation if there is one, otherwise the
      // sleeper's own error; no further attempt is made.
      if (Error err = sleeper(ctx, delay)) return Fail(ctx.Err() ? ctx.Err() : err);
    }
    auto res = processor.Process(ctx, deps, task, limiters, thread);
    if (res) return res;
    last = res.error();
    // A cancelled or expired run stops retrying at once, and the attempt's own error is returned
    // rather than the context's.
    if (ctx.Done()) return Fail(last);
  }
  return Fail(last);
}

namespace {

// What one worker thread needs; copied into it so the thread owns it.
struct WorkerCtx {
  // The run's context, which governs processing and back-off waits.
  Context ctx;
  // The pool's context, which governs only the queue Recv and Send, so a cancelled run does not
  // strand a worker mid-handoff.
  Context shutdown;
  model::WorkerDeps deps;
  model::RateLimiters limiters;
  // Shared pointers keep both processors alive for as long as any worker thread runs.
  std::shared_ptr<model::TaskProcessor> single;
  std::shared_ptr<model::TaskProcessor> multi;
  Options options;
  std::shared_ptr<model::TaskQueue> tasks;
  std::shared_ptr<model::ResultQueue> results;
  std::string thread;
};

// Events only get a version_id when the task carries one, so unversioned objects' events have no
// such key.
void AddVersion(ports::Payload& event, const model::Task& task) {
  if (!task.VersionID.empty()) event["version_id"] = task.VersionID;
}

// Handles tasks until Recv returns no task or a result can no longer be sent.
void WorkLoop(const WorkerCtx& w) {
  const model::WorkerDeps& deps = w.deps;
  ports::ObservabilityPort& obs = *deps.Observ;
  // Workers wait for tasks and for their results to be taken whatever
  // happens to the run's context; only the pool's shutdown frees them.
  while (std::optional<model::Task> taken = w.tasks->Recv(w.shutdown)) {
    // The running row records attempt as task.Attempt + 1 (a task with Attempt 0 records 1); store
    // and log failures are ignored so bookkeeping never stops a transfer.
    const model::Task& task = *taken;
    (void)deps.Tasks->UpdateObject(deps.RunID, task.Key, task.VersionID, model::kStatusRunning,
                                   {{"started_at", w.options.Clock()},
                                    {"attempt", static_cast<int64_t>(task.Attempt) + 1},
                                    {"size", task.Size},
                                    {"etag", task.ETag},
                                    {"mtime", task.ModTime}});
    ports::Payload started = {{"type", "task_started"},
                              {"key", task.Key},
                              {"attempt", task.Attempt + 1},
                              {"thread_id", w.thread}};
    AddVersion(started, task);
    (void)obs.LogEvent(deps.RunID, started);

    // A steady clock measures duration, so wall-clock changes through Options.Clock do not skew
    // it.
    const auto start = std::chrono::steady_clock::now();
    // The size test is inclusive. With a threshold of 100 MiB, a task of exactly 100 MiB goes
    // multipart, but only if the sink supports it; otherwise every size goes single.
    const bool multipart =
        task.Size >= deps.MultipartThreshold && deps.Sink->IsMultipartSupported();
    obs.IncCounter("upload_type", {{"type", multipart ? "multipart" : "single"}});
    model::TaskProcessor& proc = multipart ? *w.multi : *w.single;
    auto res = ProcessWithRetry(w.ctx, deps, proc, task, w.limiters, w.thread, w.options.Sleeper);
    // The duration covers every attempt and every back-off wait of this task.
    const double seconds = processor::SecondsSince(start);
    obs.ObserveHistogram("task_duration", seconds, {});
    // Observes the task's own attempt number, not how many tries ProcessWithRetry made.
    obs.ObserveHistogram("task_attempts", task.Attempt + 1, {});

    // One result is built for both outcomes; Err stays empty on success.
    model::WorkerResult result{task, Error()};
    if (!res) {
      result.Err = res.error();
      (void)deps.Tasks->UpdateObject(
          deps.RunID, task.Key, task.VersionID, model::kStatusFailed,
          {{"error", res.error().Text()}, {"finished_at", w.options.Clock()}});
      ports::Payload failed = {{"type", "task_failed"},
                               {"key", task.Key},
                               {"error", res.error().Text()},
                               {"thread_id", w.thread}};
      AddVersion(failed, task);
      (void)obs.LogEvent(deps.RunID, failed);
      obs.IncCounter("objects", {{"status", "failed"}});
      if (multipart) {
        obs.IncCounter("partial_upload_wasted_bytes", {{"value", std::to_string(task.Size)}});
      }
    } else {
      model::Fields fields = {{"finished_at", w.options.Clock()}, {"error", std::string()}};
      // dst_version_id is written only when the processor reported a destination version.
      if (!res->DstVersionID.empty()) fields["dst_version_id"] = res->DstVersionID;
      (void)deps.Tasks->UpdateObject(deps.RunID, task.Key, task.VersionID, model::kStatusCompleted,
                                     fields);
      obs.IncCounter("objects", {{"status", "completed"}});
      ports::Payload finished = {{"type", "task_finished"}, {"key", task.Key},
                                 {"duration", seconds},     {"bytes", task.Size},
                                 {"multipart", multipart},  {"thread_id", w.thread}};
      AddVersion(finished, task);
      (void)obs.LogEvent(deps.RunID, finished);
    }
    // Send waits under the shutdown context; if it fails, the worker exits without taking more
    // tasks.
    if (!w.results->Send(w.shutdown, std::move(result))) return;
  }
}

}  // namespace

// shutdown_ derives from Background, so no run's cancellation reaches it; only stop_ cancels it.
WorkerPool::WorkerPool(std::shared_ptr<model::TaskProcessor> single,
                       std::shared_ptr<model::TaskProcessor> multi, Options options)
    : single_(std::move(single)), multi_(std::move(multi)), options_(std::move(options)) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  shutdown_ = ctx;
  stop_ = cancel;
}

// Stop must come first. Workers blocked in Recv or Send on shutdown_ then return, which lets each
// closer's Wait finish; waiting first could hang forever.
WorkerPool::~WorkerPool() {
  stop_();
  closers_.Wait();
}

std::shared_ptr<model::ResultQueue> WorkerPool::Run(const Context& ctx,
                                                    const model::WorkerDeps& deps,
                                                    std::shared_ptr<model::TaskQueue> tasks) {
  // Each Run gets its own results queue, and only this Run's closer closes it.
  auto results = std::make_shared<model::ResultQueue>(0);
  // Limiters are built once per Run and copied into every worker of that Run. A limit whose target
  // is zero or negative stays unset.
  model::RateLimiters limiters;
  if (deps.TargetRPS > 0) limiters.RPS = ratelimit::NewRPS(ctx, deps.TargetRPS);
  if (deps.MaxInflight > 0) limiters.Inflight = ratelimit::NewInflight(ctx, deps.MaxInflight);
  if (deps.TargetReadBPS > 0) limiters.ReadBPS = ratelimit::NewBytesLimiter(deps.TargetReadBPS);

  auto workers = std::make_shared<TaskGroup>();
  // No worker at all would leave the queue unread and the run hanging.
  const int parallel = std::max(deps.Parallel, 1);
  for (int i = 0; i < parallel; ++i) {
    // Threads are labelled "Thread - 1" through "Thread - N" for events.
    WorkerCtx w{ctx,    shutdown_, deps,  limiters, single_,
                multi_, options_,  tasks, results,  "Thread - " + std::to_string(i + 1)};
    workers->Go([w = std::move(w)] { WorkLoop(w); });
  }
  // The closer owns shared pointers to the group and the queue, so both outlive Run. It closes
  // results only after every worker has returned, so readers see the end after the last result.
  closers_.Go([workers, results] {
    workers->Wait();
    results->Close();
  });
  return results;
}

std::shared_ptr<model::Worker> NewWorkerWithProcessors(std::shared_ptr<model::TaskProcessor> single,
                                                       std::shared_ptr<model::TaskProcessor> multi,
                                                       Options options) {
  return std::make_shared<WorkerPool>(std::move(single), std::move(multi), std::move(options));
}

// Only the single processor gets the Options sleeper; the multipart processor is built with no
// arguments.
std::shared_ptr<model::Worker> NewWorker(Options options) {
  auto single = std::make_shared<processor::SingleProcessor>(options.Sleeper);
  auto multi = std::make_shared<processor::MultipartProcessor>();
  return NewWorkerWithProcessors(std::move(single), std::move(multi), std::move(options));
}

}  // namespace velkor::worker
