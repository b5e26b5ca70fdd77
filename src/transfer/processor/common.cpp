/*
 * Helpers the transfer workers share for retrying, opening sources and finishing a copy at the
 * destination. RetryInPlace runs an operation up to AttemptsFor(MaxRetries) times, sleeping
 * BackoffDelay between attempts. ReconcileExistingObject decides whether an object already at the
 * destination counts as this task's copy; DestMatchesSource compares sizes and quote-trimmed ETags
 * case-insensitively. The remaining helpers write checksum sidecars, tags and object-lock settings
 * for a destination version after the data is in place.
 */
#include "transfer/processor/common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/quote.hpp"
#include "transfer/domain/model/errors.hpp"

namespace velkor::processor {

// Doubles base retry-1 times, so any retry of 1 or less returns base. For example, base 100ms and
// retry 4 give 800ms. Doubling stops early once SaturatingMul returns the same value, at the
// maximum or for a zero base.
Duration BackoffDelay(Duration base, int retry) {
  Duration d = base;
  for (int i = 1; i < retry; ++i) {
    Duration next = SaturatingMul(d, 2);
    if (next == d) break;  // saturated (or zero)
    d = next;
  }
  return d;
}

// A negative count means one attempt. 0 also gives 1, and 3 gives 4 (the first try plus three
// retries).
int AttemptsFor(int max_retries) { return max_retries < 0 ? 1 : max_retries + 1; }

// Reads a specific version whenever the task has one. The exception is the null version on an
// unversioned source, which is read by plain key.
bool OpensByVersion(const model::WorkerDeps& deps, const model::Task& task) {
  return !task.VersionID.empty() && (task.VersionID != model::kNullVersion || deps.Versioned);
}

Result<ports::OpenedObject> OpenSource(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task) {
  if (OpensByVersion(deps, task)) {
    return deps.Source->OpenVersion(ctx, task.Key, task.VersionID, std::nullopt);
  }
  return deps.Source->Open(ctx, task.Key, std::nullopt);
}

// The second map wins on duplicate keys, and empty keys are dropped. For example, {a:1} and {a:2,
// "":x} merge to {a:2}.
model::StringMap MergeMetadata(const model::StringMap& first, const model::StringMap& second) {
  model::StringMap out;
  for (const auto* m : {&first, &second}) {
    for (const auto& [k, v] : *m) {
      if (!k.empty()) out[k] = v;
    }
  }
  return out;
}

// Tags follow exactly the metadata merge rules.
model::StringMap MergeTags(const model::StringMap& first, const model::StringMap& second) {
  return MergeMetadata(first, second);
}

// Strips every leading and trailing double quote: "\"abc\"" becomes abc. A string of only quotes,
// or an empty one, gives "".
std::string TrimETag(const std::string& etag) {
  size_t b = etag.find_first_not_of('"');
  if (b == std::string::npos) return "";
  size_t e = etag.find_last_not_of('"');
  return etag.substr(b, e - b + 1);
}

namespace {
// Case-insensitive per byte through std::tolower in the current C locale.
bool EqualFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// Sizes must be equal. If either ETag is empty, size alone decides the match.
bool DestMatchesSource(const ports::ObjectHeader& dest, const model::Task& task) {
  if (dest.Size != task.Size) return false;
  std::string a = TrimETag(dest.ETag);
  std::string b = TrimETag(task.ETag);
  return a.empty() || b.empty() || EqualFold(a, b);
}

// A failed Stat and a missing object both return a default Reconciliation, so the Stat error is
// not passed on.
Reconciliation ReconcileExistingObject(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task) {
  auto stat = deps.Sink->Stat(ctx, task.Key);
  if (!stat || !stat->has_value()) return {};
  const ports::ObjectHeader& dest = **stat;
  if (!DestMatchesSource(dest, task)) {
    return {true,
            {},
            Error::New(fmt::format(
                "destination object {} already exists with different content; re-run with "
                "--override to overwrite (latest mode) or use a versioned destination / "
                "--version-mode",
                Quote(task.Key)))};
  }
  // The sidecar write below is best effort; its error is discarded and reconciliation still
  // succeeds.
  std::string etag = TrimETag(dest.ETag);
  // A multipart ETag is no MD5 of the content, so it cannot be a sidecar.
  if (!etag.empty() && etag.find('-') == std::string::npos) {
    (void)deps.Sink->WriteChecksum(ctx, task.Key, etag);
  }
  deps.Observ->IncCounter("requests", {{"op", "put_reconciled"}, {"code", "200"}});
  return {true, {dest.VersionID}, Error()};
}

// Uses a key-only checksum when the task's version is the null version or the sink cannot version.
// Otherwise the checksum is tied to the task's version id.
Error WriteSidecar(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                   const std::string& md5) {
  if (ports::IsNullVersion(task.VersionID) || !deps.Sink->IsVersioningSupported()) {
    return deps.Sink->WriteChecksum(ctx, task.Key, md5);
  }
  return deps.Sink->WriteVersionedChecksum(ctx, task.Key, task.VersionID, md5);
}

// A tag failure is only logged as a tag_confirm_warning event and never returned, so the copy
// still counts as done.
void ConfirmTags(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                 const model::StringMap& tags, const std::string& dst_version) {
  if (tags.empty()) return;
  if (Error err = deps.Sink->PutVersionTags(ctx, task.Key, dst_version, tags)) {
    (void)deps.Observ->LogEvent(deps.RunID, {{"type", "tag_confirm_warning"},
                                             {"key", task.Key},
                                             {"version_id", dst_version},
                                             {"error", err.Text()}});
  }
}

// Retention is set before legal hold, so a retention failure returns without trying the hold. Both
// failures become sink errors that keep the original as cause.
Error ApplyObjectLock(const Context& ctx, const model::WorkerDeps& deps, const model::Task& task,
                      const std::string& dst_version) {
  if (!task.RetentionMode.empty()) {
    if (Error err = deps.Sink->SetRetention(ctx, task.Key, dst_version, task.RetentionMode.str(),
                                            task.RetainUntilDate)) {
      return model::NewSinkError(
          Error::WithCause(fmt::format("set retention on {}: {}", task.Key, err.Text()), err));
    }
  }
  if (task.LegalHold == model::kLegalHoldOn) {
    if (Error err = deps.Sink->SetLegalHold(ctx, task.Key, dst_version, "ON")) {
      return model::NewSinkError(
          Error::WithCause(fmt::format("set legal hold on {}: {}", task.Key, err.Text()), err));
    }
  }
  return Error();
}

// The wait before attempt n is BackoffDelay(base, n-1). With base 1s and MaxRetries 2 the sequence
// is: try, wait 1s, try, wait 2s, try. A sleeper error is returned in place of op's. After a
// failure, a finished context returns that failure without waiting.
Error RetryInPlace(const Context& ctx, const model::WorkerDeps& deps, const Sleeper& sleeper,
                   const std::function<Error()>& op) {
  const int attempts = AttemptsFor(deps.MaxRetries);
  Error last;
  for (int n = 1; n <= attempts; ++n) {
    if (n > 1) {
      if (Error err = sleeper(ctx, BackoffDelay(deps.RetryBaseDelay, n - 1))) return err;
    }
    last = op();
    if (!last) return Error();
    if (ctx.Done()) return last;
  }
  return last;
}

// Measured on the steady clock, so wall-clock changes do not skew the result.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velkor::processor
