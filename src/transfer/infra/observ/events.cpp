/*
 * Holds the event-name list and the field-name lists as constant arrays and returns them as spans
 * over that static storage. It also reads the event name and the object statistics out of a
 * payload. StatsOf checks two levels before reading any field: the root must be an object and its
 * "objectStats" must be an object. Any other shape gives a default-constructed ObjectStats.
 */
#include "transfer/infra/observ/events.hpp"

#include <array>

#include "fmtutil/fmtutil.hpp"

namespace velkor::observ {

namespace {

// The element type (string_view) and the size are deduced from the initializers, so the list is
// exactly as long as the names written here. An event constant added to the header is missing from
// AllEvents until it is also added to this list.
constexpr std::array kAllEvents = {
    kEventPlanStarted,
    kEventIncrementalResolved,
    kEventAsofCutoffResolved,
    kEventTaskPending,
    kEventTaskSkipped,
    kEventGlacierSkipped,
    kEventUnsupportedKeySkipped,
    kEventGlacierWarning,
    kEventUnsupportedKeyWarning,
    kEventPlanCompleted,
    kEventSyncStarted,
    kEventTaskResumed,
    kEventResumePendingLoaded,
    kEventTaskStarted,
    kEventTaskRetry,
    kEventTaskFinished,
    kEventTaskFailed,
    kEventUploadFailed,
    kEventTagConfirmWarning,
    kEventMultipartPartSkipped,
    kEventMultipartPartUploadStart,
    kEventMultipartPartUploadComplete,
    kEventPartialVersionHistoryWarning,
    kEventSyncCompleted,
    kEventRunFinished,
    kEventVerifyStarted,
    kEventVerifyObjectStarted,
    kEventVerifyObjectOk,
    kEventVerifyObjectMismatch,
    kEventVerifyObjectError,
    kEventVerifyCompleted,
    kEventHookFailed,
};

// One array serves both record types. The first fourteen names are the ObjectStats fields, and the
// last two belong only to the progress snapshot. StartedAt and ETA must therefore stay at the end
// for the prefix in ObjectStatsFields to remain right.
constexpr std::array<std::string_view, 16> kSnapshotFields = {
    "TotalCount",    "SucceededCount", "FailedCount",  "SkippedCount",
    "ExcludedCount", "PendingCount",   "RunningCount", "TotalBytes",
    "PendingBytes",  "RunningBytes",   "DoneBytes",    "FailedBytes",
    "SkippedBytes",  "ExcludedBytes",  "StartedAt",    "ETA",
};

}  // namespace

std::span<const std::string_view> AllEvents() { return kAllEvents; }

std::span<const std::string_view> ObjectStatsFields() {
  // The count of 14 drops the trailing "StartedAt" and "ETA". If a field is added to ObjectStats,
  // this number and the array above must change together, or the list will cut off the wrong
  // names.
  return std::span(kSnapshotFields).first(14);
}

std::span<const std::string_view> ProgressSnapshotFields() { return kSnapshotFields; }

std::string EventType(const ports::Payload& payload) {
  return fmtutil::GetString(payload, kKeyType);
}

model::ObjectStats StatsOf(const ports::Payload& payload) {
  model::ObjectStats s;
  // Checking the root first means that a payload which is a number, a string or null never reaches
  // find.
  if (!payload.is_object()) return s;
  auto it = payload.find(kKeyObjectStats);
  // A missing "objectStats", or one holding a non-object such as an array or a number, gives the
  // same default record as a bare payload.
  if (it == payload.end() || !it->is_object()) return s;
  const ports::Payload& j = *it;
  // These key texts must match the names in kSnapshotFields. A ProgressSnapshot's extra
  // "StartedAt" and "ETA" are simply not read, which is why either record form is accepted.
  s.TotalCount = fmtutil::GetInt64(j, "TotalCount");
  s.SucceededCount = fmtutil::GetInt64(j, "SucceededCount");
  s.FailedCount = fmtutil::GetInt64(j, "FailedCount");
  s.SkippedCount = fmtutil::GetInt64(j, "SkippedCount");
  s.ExcludedCount = fmtutil::GetInt64(j, "ExcludedCount");
  s.PendingCount = fmtutil::GetInt64(j, "PendingCount");
  s.RunningCount = fmtutil::GetInt64(j, "RunningCount");
  s.TotalBytes = fmtutil::GetInt64(j, "TotalBytes");
  s.PendingBytes = fmtutil::GetInt64(j, "PendingBytes");
  s.RunningBytes = fmtutil::GetInt64(j, "RunningBytes");
  s.DoneBytes = fmtutil::GetInt64(j, "DoneBytes");
  s.FailedBytes = fmtutil::GetInt64(j, "FailedBytes");
  s.SkippedBytes = fmtutil::GetInt64(j, "SkippedBytes");
  s.ExcludedBytes = fmtutil::GetInt64(j, "ExcludedBytes");
  return s;
}

}  // namespace velkor::observ
