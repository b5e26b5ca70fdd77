// The event vocabulary: the names of the events a run emits and the payload
// keys they carry, for the consumers (event log, consoles, dashboard).
//
// An event is the pair handed to ObservabilityPort::LogEvent: the run id,
// which travels beside the payload, and the payload, a JSON object whose key
// "type" names the event. Run-level keys are lower camel case ("runID",
// "objectStats"), object-level keys snake case ("thread_id", "version_id").
// Consumers still accept a payload that is not an object or has no "type".
//
// Thread-safety: constants and pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::observ {

// Event names.
inline constexpr std::string_view kEventPlanStarted = "plan_started";
inline constexpr std::string_view kEventIncrementalResolved = "incremental_resolved";
inline constexpr std::string_view kEventAsofCutoffResolved = "asof_cutoff_resolved";
inline constexpr std::string_view kEventTaskPending = "task_pending";
inline constexpr std::string_view kEventTaskSkipped = "task_skipped";
inline constexpr std::string_view kEventGlacierSkipped = "glacier_skipped";
inline constexpr std::string_view kEventUnsupportedKeySkipped = "unsupported_key_skipped";
inline constexpr std::string_view kEventGlacierWarning = "glacier_warning";
inline constexpr std::string_view kEventUnsupportedKeyWarning = "unsupported_key_warning";
inline constexpr std::string_view kEventPlanCompleted = "plan_completed";
inline constexpr std::string_view kEventSyncStarted = "sync_started";
inline constexpr std::string_view kEventTaskResumed = "task_resumed";
inline constexpr std::string_view kEventResumePendingLoaded = "resume_pending_loaded";
inline constexpr std::string_view kEventTaskStarted = "task_started";
inline constexpr std::string_view kEventTaskRetry = "task_retry";
inline constexpr std::string_view kEventTaskFinished = "task_finished";
inline constexpr std::string_view kEventTaskFailed = "task_failed";
inline constexpr std::string_view kEventUploadFailed = "upload_failed";
inline constexpr std::string_view kEventTagConfirmWarning = "tag_confirm_warning";
inline constexpr std::string_view kEventMultipartPartSkipped = "multipart_part_skipped";
inline constexpr std::string_view kEventMultipartPartUploadStart = "multipart_part_upload_start";
inline constexpr std::string_view kEventMultipartPartUploadComplete =
    "multipart_part_upload_complete";
inline constexpr std::string_view kEventPartialVersionHistoryWarning =
    "partial_version_history_warning";
inline constexpr std::string_view kEventSyncCompleted = "sync_completed";
inline constexpr std::string_view kEventRunFinished = "run_finished";
inline constexpr std::string_view kEventVerifyStarted = "verify_started";
inline constexpr std::string_view kEventVerifyObjectStarted = "verify_object_started";
inline constexpr std::string_view kEventVerifyObjectOk = "verify_object_ok";
inline constexpr std::string_view kEventVerifyObjectMismatch = "verify_object_mismatch";
inline constexpr std::string_view kEventVerifyObjectError = "verify_object_error";
inline constexpr std::string_view kEventVerifyCompleted = "verify_completed";
inline constexpr std::string_view kEventHookFailed = "hook_failed";

// Every event name above, in the order of the list.
std::span<const std::string_view> AllEvents();

// Payload keys.
inline constexpr std::string_view kKeyType = "type";
inline constexpr std::string_view kKeyRunID = "runID";
inline constexpr std::string_view kKeyPlanOnly = "planOnly";
inline constexpr std::string_view kKeyResume = "resume";
inline constexpr std::string_view kKeyIncremental = "incremental";
inline constexpr std::string_view kKeyMode = "mode";
inline constexpr std::string_view kKeyServerTime = "serverTime";
inline constexpr std::string_view kKeyCutoff = "cutoff";
inline constexpr std::string_view kKeyObjectStats = "objectStats";
inline constexpr std::string_view kKeyDuration = "duration";
inline constexpr std::string_view kKeyKeyHistory = "key_history";
inline constexpr std::string_view kKeyObjectLock = "object_lock";
inline constexpr std::string_view kKeyStatus = "status";
inline constexpr std::string_view kKeyKey = "key";
inline constexpr std::string_view kKeySize = "size";
inline constexpr std::string_view kKeyVersionID = "version_id";
inline constexpr std::string_view kKeyAction = "action";
inline constexpr std::string_view kKeyCount = "count";
inline constexpr std::string_view kKeyAttempt = "attempt";
inline constexpr std::string_view kKeyMax = "max";
inline constexpr std::string_view kKeyError = "error";
inline constexpr std::string_view kKeyDir = "dir";
inline constexpr std::string_view kKeyDelayMs = "delay_ms";
inline constexpr std::string_view kKeyThreadID = "thread_id";
inline constexpr std::string_view kKeyBytes = "bytes";
inline constexpr std::string_view kKeyMultipart = "multipart";
inline constexpr std::string_view kKeyDeclaredSize = "declared_size";
inline constexpr std::string_view kKeyActualSize = "actual_size";
inline constexpr std::string_view kKeyPart = "part";
inline constexpr std::string_view kKeyTotal = "total";
inline constexpr std::string_view kKeyUploadID = "uploadId";
inline constexpr std::string_view kKeyLatencyMs = "latencyMs";
inline constexpr std::string_view kKeyMD5 = "md5";
inline constexpr std::string_view kKeyExpected = "expected";
inline constexpr std::string_view kKeyGot = "got";
inline constexpr std::string_view kKeyMatched = "matched";
inline constexpr std::string_view kKeyMismatched = "mismatched";
inline constexpr std::string_view kKeyErrors = "errors";
inline constexpr std::string_view kKeyPhase = "phase";

// Keys of the "key_history" and "object_lock" sections of "sync_completed".
inline constexpr std::string_view kHistoryComplete = "complete";
inline constexpr std::string_view kHistoryPartial = "partial";
inline constexpr std::string_view kHistoryFullySkipped = "fully_skipped";
inline constexpr std::string_view kLockGovernance = "governance";
inline constexpr std::string_view kLockCompliance = "compliance";
inline constexpr std::string_view kLockLegalHold = "legal_hold";
inline constexpr std::string_view kLockNone = "none";

// The field names of the statistics records inside events, in declaration
// order: an ObjectStats, and a ProgressSnapshot (the same fields, then
// "StartedAt" and "ETA").
std::span<const std::string_view> ObjectStatsFields();
std::span<const std::string_view> ProgressSnapshotFields();

// The event's name: the text under "type", or "" when the payload is not an
// object or its "type" is missing or not a text.
std::string EventType(const ports::Payload& payload);

// The statistics under "objectStats" (an ObjectStats or a ProgressSnapshot in
// its JSON form); all zero when the key is missing or not an object.
model::ObjectStats StatsOf(const ports::Payload& payload);

}  // namespace velkor::observ
