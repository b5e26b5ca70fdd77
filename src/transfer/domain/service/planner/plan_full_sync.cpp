/*
 * Drives one planning pass on the caller's thread. After checking the required ports, it copies
 * the input's settings into a Planner, starts a run and hands each task of each batch to a
 * planRecorder. The recorder encodes the task's metadata, refills one of three reusable column
 * maps to write the row, emits events, feeds progress and gauges, and counts case conflicts. A
 * failed row write is only kept, so recording continues, while a metadata or conflict-lookup error
 * ends the pass at once. Once the queue drains, a planner error takes precedence; then the
 * warnings go out and the kept row error, if any, is returned.
 */
#include "transfer/domain/service/planner/plan_full_sync.hpp"

#include <cctype>
#include <unordered_map>
#include <utility>

#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "transfer/domain/service/metadata/metadata.hpp"
#include "transfer/domain/service/planner/planner.hpp"

namespace velkor::planner {

namespace {

// The column map of one kind of row. It is built once per pass and refilled
// for every task through stable pointers into its nodes, so recording does
// not allocate a map per object.
struct rowColumns {
  // Each column name is inserted once here; the members keep pointers to the inserted values,
  // which fill overwrites in place for each task.
  rowColumns(const char* stamp_column, bool copy) {
    size = &fields["size"];
    etag = &fields["etag"];
    mtime = &fields["mtime"];
    storage_class = &fields["storage_class"];
    is_latest = &fields["is_latest"];
    is_delete_marker = &fields["is_delete_marker"];
    retention_mode = &fields["retention_mode"];
    retention_until = &fields["retention_until"];
    legal_hold = &fields["legal_hold"];
    job_number = &fields["job_number"];
    metadata = &fields["metadata"];
    status = &fields["status"];
    stamp = &fields[stamp_column];
    // Only copy rows carry verified and overwrite; in the other two maps these pointers stay null,
    // and record dereferences them only for copy_row_.
    if (copy) {
      verified = &fields["verified"];
      overwrite = &fields["overwrite"];
    }
  }

  // Each shared column is rewritten on every call, so no value survives from the previous task.
  void fill(const model::Task& t, int64_t job, std::string encoded_metadata, Instant now) {
    *size = t.Size;
    *etag = t.ETag;
    *mtime = t.ModTime;
    *storage_class = t.StorageClass;
    *is_latest = t.IsLatest;
    *is_delete_marker = t.IsDeleteMarker;
    *retention_mode = t.RetentionMode.str();
    *retention_until = t.RetainUntilDate;
    *legal_hold = t.LegalHold.str();
    *job_number = job;
    *metadata = std::move(encoded_metadata);
    *status = t.Status.str();
    *stamp = now;
  }

  model::Fields fields;
  model::FieldValue *size, *etag, *mtime, *storage_class, *is_latest, *is_delete_marker,
      *retention_mode, *retention_until, *legal_hold, *job_number, *metadata, *status;
  model::FieldValue* stamp;  // "started_at" or "finished_at"
  model::FieldValue* verified = nullptr;
  model::FieldValue* overwrite = nullptr;
};

// The state of one recording pass: counters, the in-memory key set and the
// first row that could not be written.
class planRecorder {
 public:
  explicit planRecorder(const PlanFullSyncInput& in)
      : in_(in), clock_(in.Clock ? in.Clock : SystemClock()) {}

  // Records one task; an error here ends the pass.
  Error record(const model::Task& t);
  // The end-of-pass warnings.
  void finish();
  // The first row write that failed, wrapped with its key.
  const Error& rowError() const { return row_error_; }

 private:
  // Emitters do not check the result of LogEvent.
  void event(ports::Payload payload) { (void)in_.Observ->LogEvent(in_.RunID, payload); }
  void keepRowError(const model::Task& t, Error err);
  Error countCaseConflict(const std::string& key);
  void publishGauges(Instant now);

  const PlanFullSyncInput& in_;
  const velkor::Clock clock_;
  int64_t glacier_skips_ = 0;
  int64_t unsupported_skips_ = 0;
  int64_t case_conflicts_ = 0;
  // Lower-cased key -> the first key seen with it, and whether another
  // spelling followed.
  std::unordered_map<std::string, std::pair<std::string, bool>> seen_keys_;
  std::string previous_key_;
  bool has_previous_key_ = false;
  Error row_error_;
  // Copy and marker rows stamp started_at; skip rows, which need no transfer, stamp finished_at.
  rowColumns copy_row_{"started_at", true};
  rowColumns skip_row_{"finished_at", false};
  rowColumns marker_row_{"started_at", false};
};

Error planRecorder::record(const model::Task& t) {
  // Every task, skipped or not, counts toward the planned totals; skips are counted as skipped as
  // well.
  in_.Observ->ObserveHistogram("object_size", static_cast<double>(t.Size), {});
  in_.Progress->AddPlanned(1, t.Size);
  if (t.Action == model::kActionSkip) in_.Progress->AddSkipped(1, t.Size);

  Result<std::string> encoded = metadata::EncodeMetadata(t.Metadata);
  // A metadata encoding failure ends the pass at once, unlike a failed row write.
  if (!encoded) return encoded.error();
  // One clock read per task serves both the row stamp and the progress snapshot behind the gauges.
  const Instant now = clock_();
  if (t.Action == model::kActionCopy) {
    ports::Payload e{
        {"type", "task_pending"}, {"key", t.Key}, {"size", t.Size}, {"status", t.Status.str()}};
    if (!t.VersionID.empty()) e["version_id"] = t.VersionID;
    event(std::move(e));
    // Fills the shared columns, then the two copy-only ones: verified is reset to empty for each
    // copy row, and overwrite comes from the dedup result.
    copy_row_.fill(t, in_.JobNumber, std::move(*encoded), now);
    *copy_row_.verified = std::string();
    *copy_row_.overwrite = t.Overwrite;
    keepRowError(
        t, in_.Tasks->UpdateObject(in_.RunID, t.Key, t.VersionID, t.Status, copy_row_.fields));
  } else if (t.Action == model::kActionSkip) {
    // The warning counters go by storage class and key support, not by the task's status, so any
    // skipped task that matches is counted, whatever made it a skip.
    if (model::IsGlacierClass(t.StorageClass)) {
      ++glacier_skips_;
      if (in_.UnsupportedKeyAction == "warn") {
        event({{"type", "glacier_skipped"}, {"key", t.Key}, {"version_id", t.VersionID}});
      }
    } else if (!in_.Sink->IsKeySupported(t.Key)) {
      ++unsupported_skips_;
      if (in_.UnsupportedKeyAction == "warn") {
        event({{"type", "unsupported_key_skipped"}, {"key", t.Key}, {"version_id", t.VersionID}});
      }
    }
    skip_row_.fill(t, in_.JobNumber, std::move(*encoded), now);
    keepRowError(
        t, in_.Tasks->UpdateObject(in_.RunID, t.Key, t.VersionID, t.Status, skip_row_.fields));
    ports::Payload e{
        {"type", "task_skipped"}, {"key", t.Key}, {"size", t.Size}, {"status", t.Status.str()}};
    if (!t.VersionID.empty()) e["version_id"] = t.VersionID;
    event(std::move(e));
  } else if (t.Action == model::kActionDeleteMarker) {
    event({{"type", "task_pending"},
           {"key", t.Key},
           {"version_id", t.VersionID},
           {"action", t.Action.str()}});
    marker_row_.fill(t, in_.JobNumber, std::move(*encoded), now);
    keepRowError(
        t, in_.Tasks->UpdateObject(in_.RunID, t.Key, t.VersionID, t.Status, marker_row_.fields));
  }

  if (Error err = countCaseConflict(t.Key)) return err;
  publishGauges(now);
  return Error();
}

// A row that was never written is never transferred, so the pass goes on
// recording the rest but must not end as a success.
void planRecorder::keepRowError(const model::Task& t, Error err) {
  // Only the first failure is kept; later failures are dropped, and a success never clears it.
  if (!err || row_error_) return;
  row_error_ = Wrap(err, "record plan row " + Quote(t.Key) + " version " + Quote(t.VersionID));
}

Error planRecorder::countCaseConflict(const std::string& key) {
  // Example in memory: "A.txt" is stored first; "a.txt" then counts 1 and marks the key respelled,
  // and after that each further row of that lower-cased key counts, even another version of
  // "A.txt".
  if (in_.RamConflictCheck) {
    auto [it, inserted] = seen_keys_.try_emplace(ToLowerASCII(key), key, false);
    if (!inserted) {
      auto& [first, respelled] = it->second;
      if (first != key || respelled) ++case_conflicts_;
      if (first != key) respelled = true;
    }
    return Error();
  }
  // In store mode, consecutive rows of one key, such as its versions, are looked up once, and the
  // store query decides whether the key conflicts.
  if (has_previous_key_ && key == previous_key_) return Error();
  previous_key_ = key;
  has_previous_key_ = true;
  Result<bool> conflict = in_.Tasks->HasCaseConflict(in_.RunID, key);
  if (!conflict) return conflict.error();
  if (*conflict) ++case_conflicts_;
  return Error();
}

void planRecorder::publishGauges(Instant now) {
  const ports::Labels none;
  // Gauges are refreshed after each task, so they follow the plan while it runs.
  model::ProgressSnapshot snap = in_.Progress->Snapshot(now);
  in_.Observ->SetGauge("eta", static_cast<double>(snap.ETA.count()) / 1e9, none);
  progression::UpdateObjectGauges(*in_.Observ, snap.Stats);
  in_.Observ->SetGauge("warning_glacier_skipped", static_cast<double>(glacier_skips_), none);
  in_.Observ->SetGauge("warning_unsupported_key_skipped", static_cast<double>(unsupported_skips_),
                       none);
  in_.Observ->SetGauge("unsupported_key_objects", static_cast<double>(unsupported_skips_), none);
  in_.Observ->SetGauge("case_conflict_objects", static_cast<double>(case_conflicts_), none);
}

void planRecorder::finish() {
  // End-of-pass warnings go out only for nonzero counts and only when the planner finished without
  // error.
  if (glacier_skips_ > 0) event({{"type", "glacier_warning"}, {"count", glacier_skips_}});
  if (unsupported_skips_ > 0) {
    event({{"type", "unsupported_key_warning"}, {"count", unsupported_skips_}});
  }
}

Error checkInput(const PlanFullSyncInput& in) {
  // Only the ports and trackers are checked; Baseline, Clock and ListingSleeper may be absent.
  if (!in.Progress) return Error::New("progression is required");
  if (!in.Source) return Error::New("source is required");
  if (!in.Sink) return Error::New("destination is required");
  if (!in.Policy) return Error::New("compare policy is required");
  if (!in.Tasks) return Error::New("task repository is required");
  if (!in.Observ) return Error::New("observability is required");
  return Error();
}

}  // namespace

Error FullSyncService::PlanFullSync(const Context& ctx, const PlanFullSyncInput& in) {
  if (Error err = checkInput(in)) return err;

  Planner planner;
  planner.Source = in.Source;
  planner.Sink = in.Sink;
  planner.Policy = in.Policy;
  planner.PlanParallel = in.PlanParallel;
  planner.UnsupportedKeyAction = in.UnsupportedKeyAction;
  planner.VersionFilter = in.VersionFilter;
  planner.MatchExpr = in.MatchExpr;
  planner.ObjectLockEnabled = in.ObjectLockEnabled;
  planner.TargetRPS = in.TargetRPS;
  planner.Baseline = in.Baseline;
  // The limiter takes Clock only together with a sleeper; a Clock alone affects the recorder's
  // stamps, not the listing pace.
  if (in.ListingSleeper) {
    planner.LimiterClock = in.Clock;
    planner.LimiterSleeper = in.ListingSleeper;
  }
  // Destroying the run cancels the planner and joins its threads, on every
  // way out.
  std::unique_ptr<Planner::PlanRun> run = planner.Plan(ctx, in.RunID);

  planRecorder recorder(in);
  // Recv yields batches until the task queue is closed, which the run does after all classifiers
  // have returned.
  while (std::optional<TaskBatch> batch = run->Tasks().Recv()) {
    for (const model::Task& t : *batch) {
      if (Error err = recorder.record(t)) return err;
    }
  }
  run->Wait();
  // Every stop of the planner is an error here, a cancellation too: the plan
  // is incomplete then, and the rows are all the transfer will see.
  if (std::optional<Error> err = run->Errors().TryRecv(); err && *err) return *err;
  recorder.finish();
  // Reached only when the planner ended cleanly: a row write failure, if any, is returned now,
  // after the warnings were emitted.
  return recorder.rowError();
}

std::shared_ptr<FullSyncService> NewFullSyncService() {
  return std::make_shared<FullSyncService>();
}

}  // namespace velkor::planner
