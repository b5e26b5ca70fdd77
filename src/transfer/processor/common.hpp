// Steps shared by the single-upload and the multipart processor: opening the
// source by the version rule, merging metadata, reconciling a refused
// conditional upload with what the destination holds, the checksum sidecar,
// the object-lock follow-ups and the in-place retry.
//
// All functions are stateless and safe to call from many worker tasks at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/model/worker.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::processor {

// base × 2^(retry − 1) for retry numbers from 1, saturating; no jitter.
Duration BackoffDelay(Duration base, int retry);

// The number of attempts for a retry setting: a negative setting still gives
// one attempt, so no task is ever marked done without being tried.
int AttemptsFor(int max_retries);

// Whether the task is opened by version: its version id is set and either is
// not "null" or the run is versioned.
bool OpensByVersion(const model::WorkerDeps& deps, const model::Task& task);
// Opens the task's object at the source (whole object) by that rule.
Result<ports::OpenedObject> OpenSource(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task);

// Every entry of `first`, then of `second` (which wins on a shared key),
// dropping empty keys. An empty result means "no map".
model::StringMap MergeMetadata(const model::StringMap& first, const model::StringMap& second);
model::StringMap MergeTags(const model::StringMap& first, const model::StringMap& second);

// An ETag without its surrounding double quotes.
std::string TrimETag(const std::string& etag);
// The identity test of reconciliation: equal sizes, and ETags (quotes
// trimmed) equal ignoring case, or either of them empty.
bool DestMatchesSource(const ports::ObjectHeader& dest, const model::Task& task);

struct Reconciliation {
  bool Handled = false;  // false: the caller keeps its own upload error
  model::ProcessResult Result;
  Error Err;
};
// Decides what a conditional upload refused as "already exists" means.
Reconciliation ReconcileExistingObject(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task);

// Writes the sidecar for the task: plain for an unversioned task or a
// destination without versioning, else named after the source version.
Error WriteSidecar(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                   const std::string& md5);

// Replaces the tags of the new destination version; a failure only emits
// "tag_confirm_warning".
void ConfirmTags(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                 const model::StringMap& tags, const std::string& dst_version);

// Carries retention and legal hold over to the new destination version; the
// error is already a SinkError.
Error ApplyObjectLock(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                      const std::string& dst_version);

// Retries one destination operation with the pool's back-off, waiting
// through `sleeper`; counts nothing and emits nothing.
Error RetryInPlace(const Context& ctx, const model::WorkerDeps& deps, const Sleeper& sleeper,
                   const std::function<Error()>& op);

// Releases an in-flight slot when the scope ends (nothing for no limiter).
class SlotGuard {
 public:
  explicit SlotGuard(ratelimit::Inflight* slot) : slot_(slot) {}
  ~SlotGuard() {
    if (slot_ != nullptr) slot_->Release();
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  ratelimit::Inflight* slot_;
};

// Seconds since `start` on the monotonic clock.
double SecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace velkor::processor
