/*
 * Checks the objects a run already copied by reading them back from the destination, without
 * changing the run itself. A producer thread reads the run's completed task rows, or only one
 * job's rows when incremental, and pushes them into a bounded channel. Up to `Parallel` workers
 * pull tasks, hand each to the verify processor and update shared atomic tallies, gauges and log
 * events. On resume, the tallies start from the stored verify stats, so the reported totals cover
 * earlier passes too. The producer's error and any mismatch or error turn the final stage into
 * "failed" and into the returned error.
 */
#include "transfer/application/commands/start_verify.hpp"

#include <fmt/format.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/chan.hpp"
#include "platform/group.hpp"
#include "transfer/domain/model/worker.hpp"
#include "transfer/infra/ratelimit/limiters.hpp"

namespace velkor::commands {

namespace {

// Divides the tick count by 1e9, so the Duration is read as nanoseconds; for example,
// 1,500,000,000 ticks gives 1.5 seconds.
double Secs(Duration d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace

Error VerifyCommand::Run(const Context& ctx, const VerifyOptions& opts) {
  if (opts.RunID.empty()) return Error::New("run ID is required");
  const std::string& run_id = opts.RunID;
  const ports::Labels run_label = {{"run_id", run_id}};

  // Stays 0 unless the run is incremental; it is only passed to the by-job repository calls, which
  // are used only when `Incremental` is set.
  int64_t job = 0;
  if (opts.Incremental) {
    auto latest = Runs->LatestJobNumber(run_id);
    if (!latest) return Wrap(latest.error(), "resolve latest job number");
    job = *latest;
  }

  Observ->SetGauge("run_info", 1,
                   {{"source", ""}, {"run_id", run_id}, {"destination", opts.DestinationURI}});
  Observ->SetGauge("run_started_timestamp", static_cast<double>(Now().Unix()), run_label);
  Observ->SetGauge("run_stage", 1, {{"stage", "verifying"}, {"run_id", run_id}});
  Observ->SetGauge("active_workers", opts.Parallel, {});
  Observ->SetGauge("config_rps", opts.TargetRPS, {});
  Observ->SetGauge("config_read_bps", static_cast<double>(opts.TargetReadBPS), {});
  Observ->SetGauge("config_max_inflight", opts.MaxInflight, {});

  // Totals come from the run's stored object stats: succeeded objects and done bytes. When the
  // lookup fails, the total gauges are simply not set.
  auto totals =
      opts.Incremental ? Tasks->ObjectStatsByJob(run_id, job) : Tasks->ObjectStats(run_id);
  if (totals) {
    Observ->SetGauge("run_objects_total", static_cast<double>(totals->SucceededCount), run_label);
    Observ->SetGauge("run_bytes_total", static_cast<double>(totals->DoneBytes), run_label);
  }

  (void)Observ->LogEvent(run_id, {{"type", "verify_started"},
                                  {"runID", run_id},
                                  {"resume", opts.Resume},
                                  {"incremental", opts.Incremental}});

  // A `Parallel` of zero or less still starts one worker.
  const int parallel = std::max(opts.Parallel, 1);
  // The buffer holds four tasks per worker (8 workers give 32 slots), so the producer blocks on a
  // full queue instead of loading every row into memory.
  Chan<model::Task> queue(static_cast<size_t>(parallel) * 4);
  Error producer_err;
  std::jthread producer([&] {
    auto feed = [&](const repositories::ResumeTask& row) -> Error {
      (void)Observ->LogEvent(run_id,
                             {{"type", "task_pending"}, {"key", row.Key}, {"size", row.Size}});
      model::Task t;
      t.RunID = run_id;
      t.Key = row.Key;
      t.VersionID = row.VersionID;
      t.DstVersionID = row.DstVersionID;
      t.Size = row.Size;
      t.ETag = row.ETag;
      // A failed send reports cancellation when the context has an error, and "queue closed"
      // otherwise. The error is returned from the feed callback to the repository iteration.
      if (!queue.Send(ctx, std::move(t))) return ctx.Err() ? ctx.Err() : Error::New("queue closed");
      return Error();
    };
    // Resume picks only rows not yet verified; incremental limits the rows to the latest job. The
    // four combinations map to the four repository calls.
    if (!opts.Incremental && !opts.Resume) {
      producer_err = Tasks->AllCompletedTasks(run_id, feed);
    } else if (!opts.Incremental) {
      producer_err = Tasks->UnverifiedCompletedTasks(run_id, feed);
    } else if (!opts.Resume) {
      producer_err = Tasks->AllCompletedTasksByJob(run_id, job, feed);
    } else {
      producer_err = Tasks->UnverifiedCompletedTasksByJob(run_id, job, feed);
    }
    // Closing the queue is what lets the workers' `Recv` loops end once the queue is drained.
    // Without it, the workers would wait forever.
    queue.Close();
  });

  model::VerifyDeps deps;
  deps.RunID = run_id;
  deps.Destination = Destination;
  deps.Tasks = Tasks;
  deps.TargetRPS = opts.TargetRPS;
  deps.MaxInflight = opts.MaxInflight;
  if (opts.TargetReadBPS > 0) deps.ReadBPS = ratelimit::NewBytesLimiter(opts.TargetReadBPS);

  // These counters are shared by every worker and read after the group finishes; `done` is always
  // matched plus mismatched plus errors.
  std::atomic<int64_t> matched{0}, mismatched{0}, errors{0}, verified_bytes{0}, done{0};
  if (opts.Resume) {
    auto stored =
        opts.Incremental ? Tasks->VerifyStatsByJob(run_id, job) : Tasks->VerifyStats(run_id);
    if (stored) {
      matched = stored->Matched;
      mismatched = stored->Mismatched;
      errors = stored->Errors;
      verified_bytes = stored->Bytes;
      // For example, stored counts of 5 matched, 1 mismatched and 2 errors start `done` at 8.
      done = stored->Matched + stored->Mismatched + stored->Errors;
      // The stored counts are re-published only when an earlier pass checked at least one object.
      if (stored->Matched > 0 || stored->Mismatched > 0 || stored->Errors > 0) {
        Observ->IncCounter("verify",
                           {{"result", "matched"}, {"value", std::to_string(stored->Matched)}});
        Observ->IncCounter(
            "verify", {{"result", "mismatched"}, {"value", std::to_string(stored->Mismatched)}});
        Observ->IncCounter("verify",
                           {{"result", "error"}, {"value", std::to_string(stored->Errors)}});
        Observ->SetGauge("run_bytes_verified", static_cast<double>(stored->Bytes), run_label);
        Observ->SetGauge("run_objects_verified", static_cast<double>(done.load()), run_label);
        Observ->SetGauge("run_objects_completed",
                         static_cast<double>(stored->Matched + stored->Mismatched), run_label);
        Observ->SetGauge("run_objects_failed", static_cast<double>(stored->Errors), run_label);
      }
    }
  }

  const Instant verify_start = Now();
  {
    TaskGroup workers;
    for (int i = 0; i < parallel; ++i) {
      // Each worker captures its own label, "Thread - 1", "Thread - 2" and so on, and uses it in
      // its log events and processor calls.
      workers.Go([&, thread = fmt::format("Thread - {}", i + 1)] {
        while (auto task = queue.Recv()) {
          (void)Observ->LogEvent(run_id, {{"type", "verify_object_started"},
                                          {"key", task->Key},
                                          {"size", task->Size},
                                          {"thread_id", thread}});
          const model::VerifyResult r = Processor->Process(ctx, deps, *task, thread);
          if (r.Status == model::kVerifyMatched) {
            // The pre-increment yields this worker's new count, and the other counter is read
            // separately, so concurrent workers may publish the completed gauge in any order.
            const int64_t m = ++matched;
            Observ->IncCounter("verify", {{"result", "matched"}});
            // The atomic `+=` returns the new running total of verified bytes, which becomes the
            // gauge value.
            const int64_t bytes = verified_bytes += task->Size;
            Observ->SetGauge("run_bytes_verified", static_cast<double>(bytes), run_label);
            Observ->SetGauge("run_objects_completed", static_cast<double>(m + mismatched.load()),
                             run_label);
            (void)Observ->LogEvent(run_id, {{"type", "verify_object_ok"},
                                            {"key", task->Key},
                                            {"md5", r.MD5},
                                            {"size", task->Size},
                                            {"thread_id", thread}});
          } else if (r.Status == model::kVerifyMismatched) {
            const int64_t mm = ++mismatched;
            Observ->IncCounter("verify", {{"result", "mismatched"}});
            Observ->SetGauge("run_objects_completed", static_cast<double>(matched.load() + mm),
                             run_label);
            (void)Observ->LogEvent(run_id, {{"type", "verify_object_mismatch"},
                                            {"key", task->Key},
                                            {"md5", r.MD5},
                                            {"expected", r.ExpectedMD5},
                                            {"got", r.MD5},
                                            {"size", task->Size},
                                            {"thread_id", thread}});
          } else {
            const int64_t e = ++errors;
            Observ->IncCounter("verify", {{"result", "error"}});
            // Failed objects are counted apart from the completed gauge, which sums only matched
            // and mismatched objects.
            Observ->SetGauge("run_objects_failed", static_cast<double>(e), run_label);
            (void)Observ->LogEvent(run_id, {{"type", "verify_object_error"},
                                            {"key", task->Key},
                                            {"error", r.Error},
                                            {"size", task->Size},
                                            {"thread_id", thread}});
          }
          // Every task, whatever its outcome, moves the verified gauge.
          const int64_t d = ++done;
          Observ->SetGauge("run_objects_verified", static_cast<double>(d), run_label);
        }
      });
    }
  }
  // Joining here, after the workers, is safe: the workers end only after the producer has closed
  // the queue.
  producer.join();

  const Instant end = Now();
  const double duration = Secs(end.Sub(verify_start));
  Observ->SetGauge("verify_duration_seconds", duration, run_label);
  Observ->SetGauge("run_completed_timestamp", static_cast<double>(end.Unix()), run_label);
  // One mismatch, one error or a failed row iteration is enough to mark the stage "failed".
  const bool failed = mismatched > 0 || errors > 0 || producer_err;
  Observ->SetGauge("run_stage", 1,
                   {{"stage", failed ? "failed" : "completed"}, {"run_id", run_id}});
  (void)Observ->LogEvent(run_id, {{"type", "verify_completed"},
                                  {"runID", run_id},
                                  {"matched", matched.load()},
                                  {"mismatched", mismatched.load()},
                                  {"errors", errors.load()},
                                  {"duration", duration}});

  // An iteration error wins over the count message. Otherwise, 2 mismatched and 1 error among 7
  // matched gives "2 mismatched, 1 errors out of 10 objects".
  if (producer_err) return Wrap(producer_err, "failed to iterate tasks");
  if (mismatched > 0 || errors > 0) {
    return Error::New(fmt::format("verification failed: {} mismatched, {} errors out of {} objects",
                                  mismatched.load(), errors.load(),
                                  matched.load() + mismatched.load() + errors.load()));
  }
  return Error();
}

}  // namespace velkor::commands
