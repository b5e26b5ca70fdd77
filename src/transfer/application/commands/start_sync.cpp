/*
 * Runs one sync from source to destination. It resolves the run mode, checks what the destination
 * can do, plans tasks into the task repository, then streams them through workers and records the
 * outcome. Run handles setup and planning and passes a RunState to transfer. transfer starts a
 * producer thread that fills a bounded task queue from the saved plan, going through a versioned
 * dispatcher when versions are copied, while the calling thread consumes worker results. Progress,
 * the run repository and the gauges are shared across all steps, and summary sends the closing
 * sync_completed event.
 */
#include "transfer/application/commands/start_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "platform/chan.hpp"
#include "platform/quote.hpp"
#include "transfer/domain/model/stats_json.hpp"

namespace velkor::commands {

namespace {

using namespace std::chrono_literals;

// Divides a nanosecond count by 1e9 to get seconds, so 1500000000 becomes 1.5.
double Secs(Duration d) { return static_cast<double>(d.count()) / 1e9; }

ports::Labels RunLabel(const std::string& run_id) { return {{"run_id", run_id}}; }

void PublishKeyHistory(ports::ObservabilityPort& o, const model::KeyHistoryStats& h) {
  o.SetGauge("version_history_keys", static_cast<double>(h.CompleteHistory),
             {{"outcome", "complete"}});
  o.SetGauge("version_history_keys", static_cast<double>(h.PartialHistory),
             {{"outcome", "partial"}});
  o.SetGauge("version_history_keys", static_cast<double>(h.FullySkipped),
             {{"outcome", "fully_skipped"}});
}

void PublishObjectLock(ports::ObservabilityPort& o, const model::ObjectLockStats& l) {
  o.SetGauge("object_lock_versions", static_cast<double>(l.RetentionGovernance),
             {{"type", "governance"}});
  o.SetGauge("object_lock_versions", static_cast<double>(l.RetentionCompliance),
             {{"type", "compliance"}});
  o.SetGauge("object_lock_versions", static_cast<double>(l.LegalHoldOn), {{"type", "legal_hold"}});
  o.SetGauge("object_lock_versions", static_cast<double>(l.NoLockSettings), {{"type", "none"}});
}

}  // namespace

// Carries state from Run's setup into transfer and summary: the final options, whether resolution
// chose incremental mode, whether versions are copied, the job number allocated during planning
// (still 0 when no plan was made, as on a plain resume), and when transferring began.
struct SyncCommand::RunState {
  SyncOptions opts;
  bool incremental = false;
  bool versioned = false;
  int64_t job = 0;
  Instant transfer_start;
};

// Uses the injected Clock when one is set, otherwise the system time.
Instant SyncCommand::Now() const { return Clock ? Clock() : Instant::Now(); }

// Event logging errors are ignored, so a failed log write never stops the sync.
void SyncCommand::event(const std::string& run_id, ports::Payload payload) {
  (void)Observ->LogEvent(run_id, payload);
}

Error SyncCommand::Run(const Context& ctx, SyncOptions opts) {
  // Checked before incremental resolution, which can itself turn on Resume; the check is repeated
  // after it.
  if (opts.PlanOnly && opts.Resume) return Error::New("plan mode cannot be combined with resume");

  RunState st;
  if (opts.Incremental) {
    if (opts.Resume) {
      return Error::New(
          "incremental cannot be combined with resume (resume is resolved automatically)");
    }
    // Resolution chooses the run ID and whether this run resumes an unfinished run, runs
    // incrementally against a baseline, or does neither; the chosen ID replaces any ID that was
    // given.
    auto resolved = resolveIncremental(opts);
    if (!resolved) return resolved.error();
    const auto [mode, run_id] = *resolved;
    opts.RunID = run_id;
    if (mode == syncmode::Mode::kResume) opts.Resume = true;
    if (mode == syncmode::Mode::kIncremental) st.incremental = true;
    // The user did not ask for resume, but resolution chose it for an incomplete run, so the
    // plan-only conflict is reported with that run ID.
    if (opts.PlanOnly && opts.Resume) {
      return Error::New(fmt::format(
          "--plan-only cannot be combined with --incremental when run {} is incomplete (it "
          "resolves to resume); rerun without --plan-only to resume it, or target a "
          "completed/new run-id",
          Quote(opts.RunID)));
    }
    event(opts.RunID, {{"type", "incremental_resolved"},
                       {"mode", syncmode::String(mode)},
                       {"runID", opts.RunID}});
  }
  // Outside incremental mode the caller must supply the run ID.
  if (opts.RunID.empty()) return Error::New("run ID is required");
  const std::string run_id = opts.RunID;
  st.versioned = ports::IsVersioned(opts.VersionFilter);

  // Every versioned mode other than asof needs a destination that accepts versioned writes.
  if (st.versioned && opts.VersionFilter->Mode != "asof" && !Sink->IsVersioningSupported()) {
    return Error::New(
        "destination does not support versioned transfers (--version-mode requires an "
        "S3-compatible destination)");
  }
  if (opts.ObjectLock && !Sink->IsObjectLockSupported()) {
    return Error::New(
        "destination does not support Object Lock (--object-lock requires an S3-compatible "
        "destination)");
  }
  // The source is probed before the run is recorded, so an unreachable source leaves no run row
  // behind.
  if (Error err = Source->CheckAccess(ctx)) return Wrap(err, "source is not reachable");
  if (Error err = Runs->Start(run_id, opts.Source, opts.Destination)) return err;

  // From here on the run row exists: every failure records the run as failed.
  auto fail = [&](Error err) {
    (void)finalizeRun(*Runs, run_id, model::kRunFailed);
    return err;
  };

  // Progress starts from zero at the current time; resume and incremental runs later seed it from
  // stored task state.
  Progress->Reset(Now(), std::nullopt);

  // Buffer capacity in tasks is the worker count times the multiplier, and the multiplier is
  // raised to at least 2. For example, 8 workers with multiplier 1 give 16.
  const int capacity = opts.Parallel * std::max(opts.BufferMultiplier, 2);
  const Instant started = Now();
  Observ->SetGauge(
      "run_info", 1,
      {{"run_id", run_id}, {"source", opts.Source}, {"destination", opts.Destination}});
  Observ->SetGauge("run_started_timestamp", static_cast<double>(started.Unix()), RunLabel(run_id));
  Observ->SetGauge("run_stage", 1, {{"stage", "planning"}, {"run_id", run_id}});
  Observ->SetGauge("active_workers", opts.Parallel, {});
  Observ->SetGauge("buffer_capacity", capacity, {});
  Observ->SetGauge("config_rps", opts.TargetRPS, {});
  Observ->SetGauge("config_read_bps", static_cast<double>(opts.TargetReadBPS), {});
  Observ->SetGauge("config_max_inflight", opts.MaxInflight, {});
  Observ->SetGauge("config_max_retries", opts.MaxRetries, {});
  Observ->SetGauge("config_retry_base_delay", Secs(opts.RetryBaseDelay), {});

  event(run_id, {{"type", "plan_started"},
                 {"runID", run_id},
                 {"planOnly", opts.PlanOnly},
                 {"resume", opts.Resume}});

  // Object Lock needs both destination support, checked above, and the bucket setting. The bucket
  // setting needs a call to the destination, so a failure here marks the run failed.
  if (opts.ObjectLock) {
    auto enabled = Sink->IsObjectLockEnabled(ctx);
    if (!enabled) return fail(Wrap(enabled.error(), "check destination Object Lock config"));
    if (!*enabled) {
      return fail(Error::New(
          "--object-lock requires the destination bucket to have Object Lock enabled. Enable it "
          "at bucket creation time"));
    }
  }

  // A new plan is built unless this is a plain resume; plan-only combined with resume was rejected
  // above.
  if (opts.PlanOnly || !opts.Resume) {
    // A full run discards the run's earlier task rows. An incremental run keeps them as the
    // baseline the planner compares against (in.Baseline below).
    if (!st.incremental) {
      if (Error err = Tasks->DeleteRunObjects(run_id)) return fail(err);
    }
    // Each planning pass gets a new job number, which summary uses to report only this pass's
    // objects.
    auto job = Runs->AllocateJobNumber(run_id);
    if (!job) return fail(job.error());
    st.job = *job;

    // A relative asof cutoff (a duration and no fixed Since) is anchored to the source's clock,
    // not the local one. Server time 12:00 with a 2-hour duration gives a 10:00 cutoff.
    if (opts.VersionFilter && opts.VersionFilter->Mode == "asof" &&
        opts.VersionFilter->Since.IsZero() && opts.VersionFilter->AsOfDuration.count() > 0) {
      auto server = Source->ServerTime(ctx);
      if (!server) {
        return fail(Wrap(server.error(), "resolve relative asof cutoff: read source server time"));
      }
      const Instant cutoff = server->Add(-opts.VersionFilter->AsOfDuration);
      // Written back into opts, so the planner and the options kept for transfer see the fixed
      // cutoff.
      opts.VersionFilter->Since = cutoff;
      event(run_id, {{"type", "asof_cutoff_resolved"},
                     {"runID", run_id},
                     {"serverTime", server->RFC3339Nano()},
                     {"cutoff", cutoff.RFC3339Nano()}});
    }

    const Instant plan_start = Now();
    planner::PlanFullSyncInput in;
    in.RunID = run_id;
    in.Policy = opts.Policy;
    in.Source = Source;
    in.Sink = Sink;
    in.Tasks = Tasks;
    in.Observ = Observ;
    in.Progress = Progress;
    in.Clock = Clock;
    in.PlanParallel = opts.PlanParallel;
    in.UnsupportedKeyAction = opts.UnsupportedKeyAction;
    in.VersionFilter = opts.VersionFilter;
    in.MatchExpr = opts.MatchExpr;
    in.ObjectLockEnabled = opts.ObjectLock;
    in.RamConflictCheck = opts.RamConflictCheck;
    in.TargetRPS = opts.TargetRPS;
    if (st.incremental) in.Baseline = Tasks;
    in.JobNumber = st.job;
    // On a planning failure, the progress reached so far is still published before the run is
    // marked failed.
    if (Error err = Planner->PlanFullSync(ctx, in)) {
      updateRunProgress(run_id, Progress->Snapshot(Now()));
      return fail(err);
    }

    const Instant planned = Now();
    Observ->SetGauge("plan_duration", Secs(planned.Sub(plan_start)), {});
    Observ->SetGauge("plan_created_timestamp", static_cast<double>(planned.Unix()),
                     RunLabel(run_id));
    publishStorageClasses(run_id);

    // Plan-only stops here and finishes the run as planned, with no transfer.
    if (opts.PlanOnly) {
      event(run_id, {{"type", "plan_completed"},
                     {"runID", run_id},
                     {"planOnly", opts.PlanOnly},
                     {"resume", opts.Resume},
                     {"objectStats", model::ToJSON(Progress->Snapshot(Now()))}});
      return finalizeRun(*Runs, run_id, model::kRunPlanned);
    }
  }

  ports::Payload completed = {{"type", "plan_completed"},
                              {"runID", run_id},
                              {"planOnly", opts.PlanOnly},
                              {"resume", opts.Resume},
                              {"objectStats", model::ToJSON(Progress->Snapshot(Now()))}};
  // Resume and incremental runs report counts read from the stored tasks instead of the live
  // snapshot; the read also seeds Progress with them.
  if (opts.Resume || st.incremental) {
    completed["objectStats"] = model::ToJSON(seedProgressFromState(run_id));
  }
  event(run_id, std::move(completed));

  // opts is moved into st and must not be read after this line.
  st.opts = std::move(opts);
  return transfer(ctx, st);
}

Error SyncCommand::transfer(const Context& ctx, RunState& st) {
  const SyncOptions& opts = st.opts;
  const std::string& run_id = opts.RunID;
  // The same capacity as the gauge in Run, except that Parallel is raised to at least 1 so the
  // queue always holds at least 2 tasks.
  const size_t capacity = static_cast<size_t>(std::max(opts.Parallel, 1)) *
                          static_cast<size_t>(std::max(opts.BufferMultiplier, 2));
  // Bounded queue between the producer and the workers; the producer closes it when queuing ends.
  auto tasks = std::make_shared<model::TaskQueue>(capacity);

  queue::QueueSavedPlanInput qin;
  qin.RunID = run_id;
  qin.Tasks = Tasks;
  qin.Observ = Observ;
  qin.Progress = Progress;
  qin.Clock = Clock;

  std::shared_ptr<queue::VersionedDispatcher> dispatcher;
  if (st.versioned) {
    // Versioned runs route tasks through a dispatcher that fetches saved versioned tasks and feeds
    // the queue; every worker result is reported back to it.
    Sink->SetVersioned(true);
    dispatcher = queue::NewVersionedDispatcher(tasks, queue::NewVersionedTaskFetcher(qin));
  }

  // The queue-done signal is the cancellation of a child of ctx: the collector
  // waits for a result, that signal or the end of ctx in one wait.
  auto [queue_done_ctx, signal_queue_done] = WithCancel(ctx);
  // Written only by the producer and read only after producer.join, which orders the two accesses.
  Error queue_err;
  // Captures locals by reference; the cancellation exit and the normal path both join the thread
  // before those locals go out of scope.
  std::jthread producer([&, signal = signal_queue_done] {
    if (!st.versioned) {
      queue_err = Queue->QueueSavedPlan(ctx, qin, *tasks);
    } else {
      // A child context lets the dispatcher be stopped when queuing fails, without cancelling the
      // whole command.
      auto [child, cancel_child] = WithCancel(ctx);
      Error dispatch_err;
      std::jthread dispatch([&, child = child] { dispatch_err = dispatcher->DispatchAll(child); });
      Error err = Queue->QueueVersionedPlan(child, qin, dispatcher);
      // On a queuing error the dispatcher is cancelled before its input is closed, so it stops
      // instead of draining, and its own error gives way to the queuing error.
      if (err) {
        queue_err = err;
        cancel_child();
        dispatcher->CloseInput();
        dispatch.join();
      } else {
        // On success the input is closed and the dispatcher drains everything before the child is
        // cancelled; a dispatch error becomes the queue error.
        dispatcher->CloseInput();
        dispatch.join();
        if (dispatch_err) queue_err = dispatch_err;
        cancel_child();
      }
    }
    // Closing the task queue lets workers finish once it is empty; the signal then ends the
    // collector's first phase.
    tasks->Close();
    signal();
  });

  model::WorkerDeps deps;
  deps.RunID = run_id;
  deps.Tasks = Tasks;
  deps.Source = Source;
  deps.Sink = Sink;
  deps.Observ = Observ;
  deps.MultipartThreshold = opts.MultipartThreshold;
  deps.Parallel = opts.Parallel;
  deps.TargetReadBPS = opts.TargetReadBPS;
  deps.TargetRPS = opts.TargetRPS;
  deps.MaxInflight = opts.MaxInflight;
  deps.MaxRetries = opts.MaxRetries;
  deps.RetryBaseDelay = opts.RetryBaseDelay;
  deps.Versioned = st.versioned;

  event(run_id, {{"type", "sync_started"},
                 {"runID", run_id},
                 {"planOnly", opts.PlanOnly},
                 {"resume", opts.Resume}});
  Observ->SetGauge("run_stage", 1, {{"stage", "transferring"}, {"run_id", run_id}});
  updateRunProgress(run_id, Progress->Snapshot(Now()));

  // Start of the transfer clock behind elapsed_seconds, throughput_bps and sync_duration.
  st.transfer_start = Now();
  auto results = Worker->Run(ctx, deps, tasks);

  bool any_failed = false;
  Error first_err;
  std::string first_key;
  Instant last_live;
  // Handles one worker result. It records success or failure in Progress and the gauges, keeps the
  // first failure's error and key for the final message, and refreshes the run-wide live stats at
  // most every 5 seconds.
  auto process = [&](const model::WorkerResult& r) {
    // The dispatcher is told about every result, failed or not; its return value is ignored.
    if (st.versioned) (void)dispatcher->Complete(ctx, r);
    if (r.Err) {
      if (!first_err) {
        first_err = r.Err;
        first_key = r.Task.Key;
      }
      Progress->AddFailed(1, r.Task.Size);
      const model::ProgressSnapshot snap = Progress->Snapshot(Instant::Now());
      updateRunProgress(run_id, snap);
      progression::UpdateObjectGauges(*Observ, snap.Stats);
      any_failed = true;
    } else {
      Progress->AddCompleted(1, r.Task.Size);
      const Instant sys_now = Instant::Now();
      const model::ProgressSnapshot snap = Progress->Snapshot(sys_now);
      Observ->SetGauge("eta", Secs(snap.ETA), {});
      const Duration elapsed = sys_now.Sub(st.transfer_start);
      Observ->SetGauge("elapsed_seconds", Secs(elapsed), {});
      // Throughput is skipped when no time has passed. 10,000,000 bytes done after 4 seconds
      // reports 2,500,000 bytes per second.
      if (elapsed.count() > 0) {
        Observ->SetGauge("throughput_bps",
                         static_cast<double>(snap.Stats.DoneBytes) / Secs(elapsed), {});
      }
      Observ->IncCounter(
          "run_transfer_bytes",
          {{"dir", "write"}, {"run_id", run_id}, {"value", std::to_string(r.Task.Size)}});
      updateRunProgress(run_id, snap);
      progression::UpdateObjectGauges(*Observ, snap.Stats);
    }
    const Instant sys_now = Instant::Now();
    // last_live starts at zero, so the first result always emits; after that, results emit only
    // once 5 seconds have passed since the last emission.
    if (last_live.IsZero() || sys_now.Sub(last_live) >= 5s) {
      last_live = sys_now;
      emitLiveStats(run_id, st.transfer_start);
    }
  };

  // Exit on cancellation: waits for the producer and sends the summary, but does not record a
  // final run status.
  auto finish = [&](Error err) {
    producer.join();
    summary(st);
    return err;
  };

  // First phase: results until the producer is done or the command ends.
  for (;;) {
    // Each wait ends on a result, on the producer's done signal, or on the end of ctx.
    if (auto r = results->Recv(queue_done_ctx)) {
      process(*r);
      continue;
    }
    // A cancelled command takes priority over a finished producer.
    if (ctx.Done()) return finish(ctx.Err());
    // The producer is finished, but tasks it queued may still be in flight, so the second phase
    // drains the remaining results.
    if (queue_done_ctx.Done()) break;
    // The results closed before the producer finished: wait for either end.
    while (!queue_done_ctx.Done()) (void)SleepFor(queue_done_ctx, 1h);
  }
  // Second phase: every remaining result.
  while (auto r = results->Recv()) process(*r);
  // After this join the producer's writes to queue_err are visible here.
  producer.join();

  const model::ProgressSnapshot snap = Progress->Snapshot(Now());
  updateRunProgress(run_id, snap);
  progression::UpdateObjectGauges(*Observ, snap.Stats);
  emitLiveStats(run_id, st.transfer_start);

  Error result;
  // A queuing step that was cancelled is not a failure in itself; any worker failures are still
  // judged below.
  if (queue_err && !Is(queue_err, ErrCanceled())) {
    (void)finalizeRun(*Runs, run_id, model::kRunFailed);
    result = queue_err;
  } else if (any_failed) {
    // If recording the failure fails, that error is returned instead of the upload error.
    if (Error err = finalizeRun(*Runs, run_id, model::kRunFailed)) {
      result = err;
    } else if (first_key.empty()) {
      result = Wrap(first_err, "upload failed");
    } else {
      result = Wrap(first_err, "upload failed on " + first_key);
    }
  } else {
    result = finalizeRun(*Runs, run_id, model::kRunCompleted);
  }
  summary(st);
  return result;
}

void SyncCommand::summary(RunState& st) {
  const SyncOptions& opts = st.opts;
  const std::string& run_id = opts.RunID;
  Observ->SetGauge("sync_duration", Secs(Now().Sub(st.transfer_start)), {});

  nlohmann::json stats = model::ToJSON(Progress->Snapshot(Now()));
  // Only incremental runs that planned a job report per-job figures; full runs and plain resumes,
  // with job 0, report the whole run.
  const bool by_job = st.incremental && st.job != 0;
  bool left_out = false;
  if (by_job) {
    if (auto job_stats = Tasks->ObjectStatsByJob(run_id, st.job)) {
      stats = model::ToJSON(*job_stats);
      // When nothing in this job succeeded, the key-history and Object Lock sections are left out.
      left_out = job_stats->SucceededCount == 0;
    }
  }
  ports::Payload ev = {
      {"type", "sync_completed"},        {"runID", run_id},
      {"planOnly", opts.PlanOnly},       {"resume", opts.Resume},
      {"objectStats", std::move(stats)}, {"duration", Secs(Now().Sub(st.transfer_start))}};

  auto history =
      by_job ? Tasks->KeyHistoryStatsByJob(run_id, st.job) : Tasks->KeyHistoryStats(run_id);
  // The key-history section appears only when at least one of its counts is non-zero.
  if (history && !left_out &&
      (history->CompleteHistory > 0 || history->PartialHistory > 0 || history->FullySkipped > 0)) {
    ev["key_history"] = {{"complete", history->CompleteHistory},
                         {"partial", history->PartialHistory},
                         {"fully_skipped", history->FullySkipped}};
    PublishKeyHistory(*Observ, *history);
    // Partial histories raise a warning only when versions were being copied.
    if (history->PartialHistory > 0 && st.versioned) {
      event(run_id,
            {{"type", "partial_version_history_warning"}, {"count", history->PartialHistory}});
    }
  }

  auto lock = by_job ? Tasks->ObjectLockStatsByJob(run_id, st.job) : Tasks->ObjectLockStats(run_id);
  // Versions with no lock settings do not by themselves make the object_lock section appear.
  if (lock && !left_out &&
      (lock->RetentionGovernance > 0 || lock->RetentionCompliance > 0 || lock->LegalHoldOn > 0)) {
    ev["object_lock"] = {{"governance", lock->RetentionGovernance},
                         {"compliance", lock->RetentionCompliance},
                         {"legal_hold", lock->LegalHoldOn},
                         {"none", lock->NoLockSettings}};
    PublishObjectLock(*Observ, *lock);
  }
  event(run_id, std::move(ev));
}

// Live stats always cover the whole run rather than one job, and are timed with the system clock.
void SyncCommand::emitLiveStats(const std::string& run_id, Instant transfer_start) {
  Observ->SetGauge("sync_duration", Secs(Instant::Now().Sub(transfer_start)), {});
  if (auto h = Tasks->KeyHistoryStats(run_id)) PublishKeyHistory(*Observ, *h);
  if (auto l = Tasks->ObjectLockStats(run_id)) PublishObjectLock(*Observ, *l);
}

// Logs run_finished and stamps the completion time before writing the status, so both happen even
// when Finish fails.
Error SyncCommand::finalizeRun(repositories::RunRepository& runs, const std::string& run_id,
                               const model::RunStatus& status) {
  event(run_id, {{"type", "run_finished"}, {"status", status.str()}});
  Observ->SetGauge("run_completed_timestamp", static_cast<double>(Now().Unix()), RunLabel(run_id));
  // For a failed run the totals come from stored tasks, and every object that did not succeed
  // counts as failed: 10 total with 7 succeeded gives 3.
  if (status == model::kRunFailed) {
    if (auto s = Tasks->ObjectStats(run_id)) {
      Observ->SetGauge("run_objects_failed", static_cast<double>(s->TotalCount - s->SucceededCount),
                       RunLabel(run_id));
      Observ->SetGauge("run_objects_total", static_cast<double>(s->TotalCount), RunLabel(run_id));
      Observ->SetGauge("run_bytes_total", static_cast<double>(s->TotalBytes), RunLabel(run_id));
    }
  }
  Observ->SetGauge(
      "run_stage", 1,
      {{"run_id", run_id}, {"stage", status == model::kRunFailed ? "failed" : "completed"}});
  return runs.Finish(run_id, status);
}

void SyncCommand::updateRunProgress(const std::string& run_id,
                                    const model::ProgressSnapshot& snap) {
  const ports::Labels l = RunLabel(run_id);
  const model::ObjectStats& s = snap.Stats;
  Observ->SetGauge("run_objects_total", static_cast<double>(s.TotalCount), l);
  Observ->SetGauge("run_objects_completed", static_cast<double>(s.SucceededCount), l);
  Observ->SetGauge("run_objects_failed", static_cast<double>(s.FailedCount), l);
  Observ->SetGauge("run_objects_skipped", static_cast<double>(s.SkippedCount), l);
  Observ->SetGauge("run_bytes_total", static_cast<double>(s.TotalBytes), l);
  // Transferred bytes leave out failed ones: 100 done with 30 failed reports 70.
  Observ->SetGauge("run_bytes_transferred", static_cast<double>(s.DoneBytes - s.FailedBytes), l);
}

Result<std::pair<syncmode::Mode, std::string>> SyncCommand::resolveIncremental(
    const SyncOptions& opts) {
  syncmode::ResolveInput in;
  in.ExplicitRunID = opts.RunID;
  // An explicit run ID must match its recorded source and destination, so an incremental run never
  // uses another pair's tasks as its baseline.
  if (!opts.RunID.empty()) {
    auto info = Runs->RunInfo(opts.RunID);
    if (!info) return Fail(info.error());
    if (*info) {
      const auto& rec = **info;
      if (rec.Source != opts.Source || rec.Destination != opts.Destination) {
        return Fail(Error::New(fmt::format(
            "run {} was recorded for {} -> {} but the current arguments are {} -> {}; refusing "
            "to corrupt the incremental baseline (use a different --run-id or omit it to "
            "auto-select)",
            Quote(opts.RunID), rec.Source, rec.Destination, opts.Source, opts.Destination)));
      }
      in.ExplicitFound = true;
      in.ExplicitStatus = rec.Status;
      // An unfinished explicit run counts as resumable only while it still has tasks to resume.
      if (rec.Status != model::kRunCompleted) {
        auto count = Tasks->ResumeTaskCount(opts.RunID);
        if (!count) return Fail(count.error());
        in.ExplicitResumable = *count > 0;
      }
    }
  }
  // The latest run for this source and destination is looked up whether or not an ID was given.
  auto latest = Runs->LatestRun(opts.Source, opts.Destination);
  if (!latest) return Fail(latest.error());
  if (*latest) {
    in.LatestFound = true;
    in.LatestRunID = (*latest)->RunID;
    in.LatestStatus = (*latest)->Status;
    if ((*latest)->Status != model::kRunCompleted) {
      auto count = Tasks->ResumeTaskCount(in.LatestRunID);
      if (!count) return Fail(count.error());
      in.LatestResumable = *count > 0;
      // When the latest run is unfinished but has nothing to resume, the latest completed run is
      // looked up as a possible baseline.
      if (!in.LatestResumable) {
        auto completed = Runs->LatestCompletedRun(opts.Source, opts.Destination);
        if (!completed) return Fail(completed.error());
        if (*completed) {
          in.CompletedFound = true;
          in.CompletedRunID = **completed;
        }
      }
    }
  }
  syncmode::Resolution res = syncmode::Resolve(in);
  // When the resolver leaves the ID empty, a new one is formed from "run-" and the current Unix
  // time in nanoseconds.
  if (res.RunID.empty()) res.RunID = fmt::format("run-{}", Now().UnixNano());
  return std::make_pair(res.Mode, res.RunID);
}

void SyncCommand::publishStorageClasses(const std::string& run_id) {
  auto classes = Tasks->StorageClassCounts(run_id);
  if (!classes) return;
  for (const auto& c : *classes) {
    // An empty storage class is reported as STANDARD.
    const std::string name = c.StorageClass.empty() ? "STANDARD" : c.StorageClass;
    Observ->SetGauge("storage_class_objects", static_cast<double>(c.Count), {{"class", name}});
    Observ->SetGauge("storage_class_bytes", static_cast<double>(c.TotalSize), {{"class", name}});
  }
}

model::ObjectStats SyncCommand::seedProgressFromState(const std::string& run_id) {
  // Failed lookups fall back to zero counts, so seeding itself never fails.
  model::ObjectStats stats = Tasks->ObjectStats(run_id).value_or(model::ObjectStats{});
  model::SkippedStats skipped = Tasks->ObjectStatsSkipped(run_id).value_or(model::SkippedStats{});
  progression::UpdateObjectGauges(*Observ, stats);
  Observ->SetGauge("warning_glacier_skipped", static_cast<double>(skipped.GlacierSkipped), {});
  Observ->SetGauge("warning_unsupported_key_skipped",
                   static_cast<double>(skipped.UnsupportedKeySkipped), {});
  publishStorageClasses(run_id);
  // Progress restarts from the stored counts, so later results add to work already done.
  Progress->Reset(Now(), stats);
  return stats;
}

}  // namespace velkor::commands
