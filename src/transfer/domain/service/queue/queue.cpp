/*
 * Feeds the stored plan's runnable rows back to the workers. For plain runs QueueSavedPlan streams
 * each row, writes it back as pending, logs it, refreshes the gauges and sends it straight to the
 * task queue. For versioned runs QueueVersionedPlan only hands keys to a VersionedDispatcher; its
 * loop fetches each key's first version through the fetcher, and each Complete leads to fetching
 * the version after the completed one. Callers and the loop meet under one mutex and condition
 * variable, and every AddKey and Complete carries a ticket the loop acknowledges by raising
 * keys_taken_ or finished_taken_.
 */
#include "transfer/domain/service/queue/queue.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/group.hpp"
#include "transfer/domain/service/metadata/metadata.hpp"

namespace velkor::queue {

namespace {

// Built once and never freed, so the returned reference stays valid for every caller until program
// exit.
const Error& ErrInputClosed() {
  static const Error& e = *new Error(Error::New("versioned dispatcher input closed"));
  return e;
}

Error CheckInput(const QueueSavedPlanInput& in) {
  if (in.RunID.empty()) return Error::New("saved plan requires a non-empty run ID");
  if (!in.Progress) return Error::New("progression is required");
  return Error();
}

Clock ClockOf(const QueueSavedPlanInput& in) { return in.Clock ? in.Clock : SystemClock(); }

// Writes the row back to "pending" and reports it as resumed.
Error MarkTaskPending(const QueueSavedPlanInput& in, const model::Task& task, Instant now) {
  // Metadata is encoded before the store write, so an encoding error leaves the row untouched.
  auto encoded = metadata::EncodeMetadata(task.Metadata);
  if (!encoded) return encoded.error();
  // Clears finished_at and error and stamps started_at with now, while the attempt count is kept
  // from the row.
  if (Error err = in.Tasks->UpdateObject(in.RunID, task.Key, task.VersionID, model::kStatusPending,
                                         {{"finished_at", Instant()},
                                          {"size", task.Size},
                                          {"etag", task.ETag},
                                          {"mtime", task.ModTime},
                                          {"metadata", *encoded},
                                          {"storage_class", task.StorageClass},
                                          {"started_at", now},
                                          {"error", std::string()},
                                          {"attempt", static_cast<int64_t>(task.Attempt)}})) {
    return err;
  }
  ports::Payload event = {
      {"type", "task_resumed"}, {"key", task.Key}, {"size", task.Size}, {"attempt", task.Attempt}};
  if (!task.VersionID.empty()) event["version_id"] = task.VersionID;
  (void)in.Observ->LogEvent(in.RunID, event);
  model::ProgressSnapshot snap = in.Progress->Snapshot(now);
  // The ETA gauge is published in seconds, converted from the snapshot's duration.
  in.Observ->SetGauge("eta", std::chrono::duration<double>(snap.ETA).count(), {});
  progression::UpdateObjectGauges(*in.Observ, snap.Stats);
  return Error();
}

void EmitLoaded(const QueueSavedPlanInput& in, int64_t count) {
  // Nothing is logged for a run with no runnable rows.
  if (count > 0) {
    (void)in.Observ->LogEvent(in.RunID, {{"type", "resume_pending_loaded"}, {"count", count}});
  }
}

}  // namespace

model::Task ResumedTaskModel(const std::string& run_id, const repositories::ResumeTask& row) {
  model::Task t;
  t.RunID = run_id;
  t.Key = row.Key;
  t.VersionID = row.VersionID;
  t.IsDeleteMarker = row.IsDeleteMarker;
  t.Size = row.Size;
  t.ETag = row.ETag;
  t.ModTime = row.ModTime;
  t.Metadata = row.Metadata;
  t.StorageClass = row.StorageClass;
  t.RetentionMode = model::RetentionMode(row.RetentionMode);
  t.RetainUntilDate = row.RetainUntilDate;
  t.LegalHold = model::LegalHoldStatus(row.LegalHold);
  t.Overwrite = row.Overwrite;
  t.Attempt = row.Attempt;
  // Delete-marker rows become delete-marker tasks; every other row becomes a copy.
  t.Action = row.IsDeleteMarker ? model::kActionDeleteMarker : model::kActionCopy;
  t.Status = model::kStatusPending;
  return t;
}

// ---------------- QueueService ----------------

Error QueueService::QueueSavedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                                   model::TaskQueue& out) {
  if (Error err = CheckInput(in)) return err;
  const Clock clock = ClockOf(in);
  int64_t count = 0;
  Error err = in.Tasks->ResumeTasks(in.RunID, [&](const repositories::ResumeTask& row) -> Error {
    // The count includes a row even if marking or sending it then fails, but it is logged only
    // when the whole walk succeeds.
    ++count;
    model::Task task = ResumedTaskModel(in.RunID, row);
    if (Error e = MarkTaskPending(in, task, clock())) return e;
    // Send waits while the queue is full; a failed send is reported as the context's error when it
    // has one, otherwise as a closed queue.
    if (!out.Send(ctx, std::move(task))) {
      return ctx.Err() ? ctx.Err() : Error::New("task queue closed");
    }
    return Error();
  });
  if (err) return err;
  EmitLoaded(in, count);
  return Error();
}

Error QueueService::QueueVersionedPlan(const Context& ctx, const QueueSavedPlanInput& in,
                                       const std::shared_ptr<VersionedDispatcher>& dispatcher) {
  if (Error err = CheckInput(in)) return err;
  if (!dispatcher) return Error::New("versioned dispatcher is required");
  // The count is read before any key is handed over, so the logged number is that of the rows
  // runnable at the start.
  auto count = in.Tasks->ResumeTaskCount(in.RunID);
  if (!count) return count.error();
  // Each AddKey waits until the dispatch loop takes the key, so this walk advances at the loop's
  // pace and stops at the first error.
  if (Error err = in.Tasks->ResumeTaskKeys(
          in.RunID, [&](const std::string& key) { return dispatcher->AddKey(ctx, key); })) {
    return err;
  }
  EmitLoaded(in, *count);
  return Error();
}

VersionedTaskFetcher NewVersionedTaskFetcher(const QueueSavedPlanInput& in) {
  // The lambda keeps its own copy of the input and resolves the clock once, so the fetcher can
  // outlive the caller's input.
  return [in, clock = ClockOf(in)](const Context& ctx, const std::string& key,
                                   const model::Task* after) -> Result<std::optional<model::Task>> {
    if (ctx.Done()) return Fail(ctx.Err());
    std::optional<repositories::ResumeCursor> cursor;
    // The cursor is the previous version's modification time and version ID, so the store returns
    // the version after it; without a cursor the first runnable version comes back.
    if (after != nullptr) cursor = repositories::ResumeCursor{after->ModTime, after->VersionID};
    auto row = in.Tasks->NextResumeTask(in.RunID, key, cursor);
    if (!row) return Fail(row.error());
    // No row means the key has no runnable version left, which ends that key's chain.
    if (!row->has_value()) return std::optional<model::Task>();
    model::Task task = ResumedTaskModel(in.RunID, **row);
    if (Error err = MarkTaskPending(in, task, clock())) return Fail(err);
    return std::optional<model::Task>(std::move(task));
  };
}

// ---------------- VersionedDispatcher ----------------

VersionedDispatcher::VersionedDispatcher(std::shared_ptr<model::TaskQueue> out,
                                         VersionedTaskFetcher fetch)
    : out_(std::move(out)), fetch_(std::move(fetch)) {}

std::shared_ptr<VersionedDispatcher> NewVersionedDispatcher(std::shared_ptr<model::TaskQueue> out,
                                                            VersionedTaskFetcher fetch) {
  return std::make_shared<VersionedDispatcher>(std::move(out), std::move(fetch));
}

Error VersionedDispatcher::AddKey(const Context& ctx, const std::string& key) {
  std::unique_lock<std::mutex> lock(mu_);
  if (done_) return Error();
  if (input_closed_) return ErrInputClosed();
  // One counter numbers both keys and completions; the loop raises keys_taken_ to each ticket as
  // it drains them in order, so any ticket at or below it has been taken.
  const uint64_t ticket = ++next_ticket_;
  keys_.emplace_back(ticket, key);
  cv_.notify_all();
  ctx.Wait(cv_, lock, [&] { return keys_taken_ >= ticket || done_ || input_closed_; });
  if (keys_taken_ >= ticket) return Error();
  // Not taken: the key is withdrawn so the loop cannot pick it up after the caller has given up.
  std::erase_if(keys_, [&](const auto& k) { return k.first == ticket; });
  if (done_) return Error();
  if (input_closed_) return ErrInputClosed();
  return ctx.Err();
}

Error VersionedDispatcher::Complete(const Context& ctx, const model::WorkerResult& result) {
  std::unique_lock<std::mutex> lock(mu_);
  if (done_) return Error();
  const uint64_t ticket = ++next_ticket_;
  // Only the task and whether the result carried an error are kept.
  finished_.push_back({ticket, result.Task, static_cast<bool>(result.Err)});
  cv_.notify_all();
  ctx.Wait(cv_, lock, [&] { return finished_taken_ >= ticket || done_; });
  if (finished_taken_ >= ticket) return Error();
  std::erase_if(finished_, [&](const Finished& f) { return f.Ticket == ticket; });
  if (done_) return Error();
  return ctx.Err();
}

void VersionedDispatcher::CloseInput() {
  std::lock_guard<std::mutex> lock(mu_);
  input_closed_ = true;
  cv_.notify_all();
}

Error VersionedDispatcher::DispatchAll(const Context& ctx) {
  // Without a fetcher the dispatcher ends at once, and done_ makes any waiting AddKey or Complete
  // return.
  if (!fetch_) {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
    return Error::New("versioned dispatcher requires a task fetcher");
  }
  // The sender gets its own cancellable context so it can be stopped after the loop ends even
  // while ctx is still live.
  auto [send_ctx, stop_sending] = WithCancel(ctx);
  Error err;
  {
    // The task queue may be full while workers wait for the collector, which
    // waits for Complete to be taken: sending on a thread of its own keeps
    // the loop listening.
    TaskGroup sender;
    sender.Go([this, send_ctx] { SendLoop(send_ctx); });
    err = Loop(ctx);
    {
      // done_ is set before the sender stops so every waiting AddKey and Complete wakes and
      // returns.
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    // Ends the sender's wait; tasks still in ready_ are not sent.
    stop_sending();
  }
  return err;
}

void VersionedDispatcher::SendLoop(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  // Sends ready tasks in fetch order, unlocking during Send so a full queue holds back neither the
  // loop nor the callers; a failed send ends the sender.
  while (ctx.Wait(cv_, lock, [&] { return !ready_.empty(); })) {
    model::Task task = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    const bool sent = out_->Send(ctx, std::move(task));
    lock.lock();
    if (!sent) return;
  }
}

Error VersionedDispatcher::Loop(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    std::vector<FetchRequest> requests;
    // Draining sets keys_taken_ to each ticket in turn, acknowledging every queued key; a new key
    // asks for its first version.
    for (auto& [ticket, key] : keys_) {
      keys_taken_ = ticket;
      requests.push_back({std::move(key), std::nullopt});
    }
    keys_.clear();
    for (Finished& f : finished_) {
      // Each completion lowers outstanding_ and, unless it failed, asks for the version after the
      // completed task.
      finished_taken_ = f.Ticket;
      --outstanding_;
      // After a failed version the key rests until the next pass: releasing a
      // newer one now would leave the older content as the latest version.
      if (!f.Failed) requests.push_back({f.Task.Key, std::move(f.Task)});
    }
    finished_.clear();

    // Fetches run unlocked, after waking the waiting callers, so more keys and completions can
    // queue meanwhile; the first fetch error ends the loop and DispatchAll.
    if (!requests.empty()) {
      cv_.notify_all();
      lock.unlock();
      std::vector<model::Task> found;
      for (const FetchRequest& r : requests) {
        auto next = fetch_(ctx, r.Key, r.After ? &*r.After : nullptr);
        if (!next) return next.error();
        if (next->has_value()) found.push_back(std::move(**next));
      }
      lock.lock();
      // Each fetched task stays outstanding until its completion is drained; a key with nothing
      // left adds nothing.
      for (model::Task& t : found) {
        ready_.push_back(std::move(t));
        ++outstanding_;
      }
      cv_.notify_all();
      continue;
    }
    // For one key with versions A and B: A is released (outstanding 1), A completes and B is
    // fetched (1 again), B completes and nothing follows (0), then the loop ends once input is
    // closed.
    if (input_closed_ && outstanding_ == 0) return Error();
    if (!ctx.Wait(cv_, lock, [&] {
          return !keys_.empty() || !finished_.empty() || (input_closed_ && outstanding_ == 0);
        })) {
      return ctx.Err();
    }
  }
}

}  // namespace velkor::queue
