/*
 * Classifies listed object headers into tasks, with one planWorker per classifier. Normally each
 * header yields its task at once: delete markers are checked against the baseline or the versioned
 * anchors, and other objects go through policy exclusion, glacier, key support, deduplication and
 * an object-lock read before becoming copies. In as-of mode the worker keeps only the newest
 * header of the current key and emits older ones as skipped right away. Keys must arrive in
 * ascending order with their versions together, and finish releases the last buffered head.
 * Deduplication fills dedup_, which later delete markers of the same key read.
 */
#include "transfer/domain/service/planner/plan_classify.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/quote.hpp"
#include "transfer/domain/service/planner/planner.hpp"

namespace velkor::planner {

namespace {

constexpr const char* kSkipHint =
    " (use --unsupported-key-action=skip or --unsupported-key-action=warn to skip such objects)";

void setOutcome(model::Task& t, const model::TaskAction& action, const model::TaskStatus& status) {
  t.Action = action;
  t.Status = status;
}

// Newer in the as-of order: later modification time, then the greater
// version id ("null" for none).
bool asOfNewer(const ports::ObjectHeader& h, const ports::ObjectHeader& head) {
  // Example: with equal mod times, version ids "b" and "a" compare as normalized strings, so the
  // "b" header is newer; a header with a later ModTime wins whatever its version id.
  if (h.ModTime != head.ModTime) return h.ModTime > head.ModTime;
  return model::NormalizeVersionID(h.VersionID) > model::NormalizeVersionID(head.VersionID);
}

}  // namespace

planWorker::planWorker(const Planner& planner, std::string run_id, planConfig config)
    : planner_(planner), run_id_(std::move(run_id)), config_(config) {}

model::Task planWorker::baseTask(const ports::ObjectHeader& h) const {
  model::Task t;
  t.RunID = run_id_;
  t.Key = h.Key;
  // The normalized id is what dedupIncremental, the delete-marker baseline check and the
  // object-lock read pass on; h.VersionID keeps the listed form.
  t.VersionID = model::NormalizeVersionID(h.VersionID);
  t.IsLatest = h.IsLatest;
  t.IsDeleteMarker = h.IsDeleteMarker;
  t.Size = h.Size;
  t.ETag = h.ETag;
  t.ModTime = h.ModTime;
  t.Metadata = h.Metadata;
  t.StorageClass = h.StorageClass;
  return t;
}

// In as-of mode a header may emit nothing now and its task later; otherwise each header emits one
// task or returns an error.
Error planWorker::classify(const Context& ctx, const ports::ObjectHeader& h, const EmitFn& emit) {
  if (config_.isAsOf) return classifyAsOf(ctx, h, emit);
  Result<model::Task> t = classifyOne(ctx, h);
  if (!t) return t.error();
  return emit(std::move(*t));
}

Error planWorker::finish(const Context& ctx, const EmitFn& emit) {
  if (!config_.isAsOf || !has_head_) return Error();
  has_head_ = false;
  return emitAsOfHead(ctx, head_, emit);
}

// The order is fixed: exclusion first, then glacier, then key support. A glacier object with an
// unsupported key therefore gets the glacier status, and only objects past these checks reach the
// destination lookups in dedup.
Result<model::Task> planWorker::classifyOne(const Context& ctx, const ports::ObjectHeader& h) {
  if (h.IsDeleteMarker) return classifyDeleteMarker(h);
  model::Task t = baseTask(h);
  if (planner_.Policy->IsSkip(h.Key)) {
    setOutcome(t, model::kActionSkip, model::kStatusExcluded);
    return t;
  }
  Result<bool> decided = applyGlacier(t);
  if (!decided) return Fail(decided.error());
  if (*decided) return t;
  decided = applyUnsupportedKey(t);
  if (!decided) return Fail(decided.error());
  if (*decided) return t;
  Result<bool> present = dedup(ctx, h, t);
  if (!present) return Fail(present.error());
  if (*present) {
    setOutcome(t, model::kActionSkip, model::kStatusSkipped);
    return t;
  }
  if (Error err = applyObjectLock(ctx, h, t)) return Fail(err);
  setOutcome(t, model::kActionCopy, model::kStatusPending);
  return t;
}

Result<model::Task> planWorker::classifyDeleteMarker(const ports::ObjectHeader& h) {
  model::Task t = baseTask(h);
  // With a baseline, the earlier record of this key and version decides: if its status counts as
  // done, the marker is skipped; otherwise, or with no record, it is replayed.
  if (planner_.Baseline) {
    auto prev = planner_.Baseline->PreviousObject(run_id_, h.Key, t.VersionID);
    if (!prev) return Fail(prev.error());
    if (*prev && model::IsBaselineDone((*prev)->Status)) {
      setOutcome(t, model::kActionSkip, model::kStatusSkipped);
      return t;
    }
  } else if (config_.isVersioned) {
    // A marker that is not newer than the version anchoring the key at the
    // destination is history already behind that copy: replaying it would
    // put it on top of the newer object (and delete it where the destination
    // keeps no versions).
    auto it = dedup_.find(h.Key);
    // dedup_ holds this key only if a non-marker version of it reached dedupVersioned earlier in
    // the listing, so a marker listed before any such version is not skipped by this check.
    if (it != dedup_.end() && it->second.anchorFound && !(h.ModTime > it->second.anchorModTime)) {
      setOutcome(t, model::kActionSkip, model::kStatusSkipped);
      return t;
    }
  }
  setOutcome(t, model::kActionDeleteMarker, model::kStatusPending);
  return t;
}

Result<bool> planWorker::applyGlacier(model::Task& t) const {
  if (!model::IsGlacierClass(t.StorageClass)) return false;
  if (planner_.UnsupportedKeyAction == "fail") {
    return Fail(Error::New(
        fmt::format("glacier storage class object cannot be transferred: {}{}", t.Key, kSkipHint)));
  }
  setOutcome(t, model::kActionSkip, model::kStatusGlacier);
  return true;
}

Result<bool> planWorker::applyUnsupportedKey(model::Task& t) const {
  if (planner_.Sink->IsKeySupported(t.Key)) return false;
  // This is the reverse default of applyGlacier: only "skip" and "warn" skip here. With an empty
  // UnsupportedKeyAction, a glacier object is skipped but an unsupported key fails the plan.
  if (planner_.UnsupportedKeyAction == "skip" || planner_.UnsupportedKeyAction == "warn") {
    setOutcome(t, model::kActionSkip, model::kStatusUnsupportedKey);
    return true;
  }
  return Fail(Error::New(fmt::format("unsupported key for destination: {}{}", t.Key, kSkipHint)));
}

Error planWorker::applyObjectLock(const Context& ctx, const ports::ObjectHeader& h,
                                  model::Task& t) const {
  if (!planner_.ObjectLockEnabled) return Error();
  auto lock = planner_.Source->GetObjectLock(ctx, h.Key, t.VersionID);
  if (!lock) {
    return Error::WithCause(
        fmt::format("read object lock for {}@{}: {}", h.Key, h.VersionID, lock.error().Text()),
        lock.error());
  }
  t.RetentionMode = model::RetentionMode(lock->RetentionMode);
  t.RetainUntilDate = lock->RetainUntilDate;
  t.LegalHold = model::LegalHoldStatus(lock->LegalHold);
  return Error();
}

Result<bool> planWorker::dedup(const Context& ctx, const ports::ObjectHeader& h, model::Task& t) {
  // Exactly one strategy applies: a baseline overrides the versioned mode, and the destination is
  // consulted only when there is no baseline.
  if (planner_.Baseline) return dedupIncremental(h, t);
  if (config_.isVersioned) return dedupVersioned(ctx, h);
  return dedupNonVersioned(ctx, h, t);
}

Result<bool> planWorker::dedupIncremental(const ports::ObjectHeader& h, model::Task& t) const {
  auto prev = planner_.Baseline->PreviousObject(run_id_, h.Key, t.VersionID);
  if (!prev) return Fail(prev.error());
  if (!*prev || !model::IsBaselineDone((*prev)->Status)) return false;
  // A version id names one immutable version: done once is done for good.
  if (config_.isVersioned && t.VersionID != model::kNullVersion) return true;
  const repositories::PreviousObject& p = **prev;
  // An empty MD5 is passed for the recorded side, so the policy compares against a record that has
  // no digest.
  if (planner_.Policy->Equal(h.Size, h.ETag, h.ModTime.UnixNano(), h.Md5, p.Size, p.ETag,
                             p.ModTime.UnixNano(), "")) {
    return true;
  }
  t.Overwrite = true;
  return false;
}

Result<bool> planWorker::dedupVersioned(const Context& ctx, const ports::ObjectHeader& h) {
  auto it = dedup_.find(h.Key);
  // The destination's versions of a key are listed once, on its first non-marker version that gets
  // here, and reused for every later version of that key.
  if (it == dedup_.end()) {
    auto versions = planner_.Sink->ListVersions(ctx, h.Key);
    if (!versions) return Fail(versions.error());
    it = dedup_.emplace(h.Key, keyDedupState{std::move(*versions), false, Instant()}).first;
  }
  keyDedupState& state = it->second;
  // Once any version of the key matched, each later-listed version of it counts as present without
  // comparing.
  if (state.anchorFound) return true;
  for (const ports::ObjectHeader& d : state.dstVersions) {
    if (planner_.Policy->Equal(h.Size, h.ETag, h.ModTime.UnixNano(), h.Md5, d.Size, d.ETag,
                               d.ModTime.UnixNano(), d.Md5)) {
      state.anchorFound = true;
      state.anchorModTime = h.ModTime;
      return true;
    }
  }
  return false;
}

Result<bool> planWorker::dedupNonVersioned(const Context& ctx, const ports::ObjectHeader& h,
                                           model::Task& t) const {
  auto dst = planner_.Sink->Stat(ctx, h.Key);
  if (!dst) return Fail(dst.error());
  if (!*dst) return false;
  const ports::ObjectHeader& d = **dst;
  if (planner_.Policy->Equal(h.Size, h.ETag, h.ModTime.UnixNano(), h.Md5, d.Size, d.ETag,
                             d.ModTime.UnixNano(), d.Md5)) {
    return true;
  }
  t.Overwrite = true;
  return false;
}

Error planWorker::classifyAsOf(const Context& ctx, const ports::ObjectHeader& h,
                               const EmitFn& emit) {
  if (!has_current_key_ || h.Key != current_key_) {
    // Equal keys are versions of the same key. A smaller key means the listing went back, which
    // would split a key's versions and emit two heads for it.
    if (has_current_key_ && h.Key < current_key_) {
      return Error::New(
          fmt::format("source listing not in lexicographic key order ({} after {}): the planner "
                      "requires keys returned in sorted order",
                      Quote(h.Key), Quote(current_key_)));
    }
    if (has_head_) {
      has_head_ = false;
      if (Error err = emitAsOfHead(ctx, head_, emit)) return err;
    }
    current_key_ = h.Key;
    has_current_key_ = true;
  }
  if (!has_head_) {
    head_ = h;
    has_head_ = true;
    return Error();
  }
  model::Task older;
  // Only the newer header stays buffered; the other is emitted as skipped now. Example: a head at
  // 10:00 and h at 11:00 give the 10:00 version skipped and h as the new head.
  if (asOfNewer(h, head_)) {
    older = baseTask(head_);
    head_ = h;
  } else {
    older = baseTask(h);
  }
  setOutcome(older, model::kActionSkip, model::kStatusSkipped);
  return emit(std::move(older));
}

Error planWorker::emitAsOfHead(const Context& ctx, const ports::ObjectHeader& head,
                               const EmitFn& emit) {
  // The key did not exist at the cutoff; its older versions went out as
  // skipped already.
  if (head.IsDeleteMarker) return Error();
  model::Task t = baseTask(head);
  // As-of planning skips dedup, so each head that is copied is marked to replace whatever the
  // destination holds.
  t.Overwrite = true;
  if (planner_.Policy->IsSkip(t.Key)) {
    setOutcome(t, model::kActionSkip, model::kStatusExcluded);
    return emit(std::move(t));
  }
  Result<bool> decided = applyGlacier(t);
  if (!decided) return decided.error();
  if (!*decided) {
    decided = applyUnsupportedKey(t);
    if (!decided) return decided.error();
  }
  if (!*decided) {
    if (Error err = applyObjectLock(ctx, head, t)) return err;
    setOutcome(t, model::kActionCopy, model::kStatusPending);
  }
  return emit(std::move(t));
}

}  // namespace velkor::planner
