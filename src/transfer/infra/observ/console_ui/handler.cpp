/*
 * Keeps the dashboard in step with the run: handle takes one event at a time and updates the panes
 * of the shared uiLayout. Most events get a key=value line in the general log. The handler then
 * picks a branch by the event's type and moves the status bar, speed, uploads pane and its own
 * running StatsState. After every event the stats pane is handed a copy of those totals. The
 * counters only ever build up, so events must arrive in the order the run emits them.
 */
#include "transfer/infra/observ/console_ui/handler.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "fmtutil/fmtutil.hpp"
#include "fmtutil/printf.hpp"
#include "transfer/infra/observ/events.hpp"

namespace velkor::console_ui {

namespace {

using namespace std::string_view_literals;
using fmtutil::GetBool;
using fmtutil::GetInt;
using fmtutil::GetInt64;
using fmtutil::GetString;
using fmtutil::StripControl;

// These types are left out of the general log because they come too often per object. The empty
// string also matches, so an event whose type reads as empty gets no log line.
constexpr std::array generalLogEventsToSkip = {
    observ::kEventMultipartPartUploadStart, observ::kEventMultipartPartUploadComplete,
    observ::kEventMultipartPartSkipped,     observ::kEventTaskRetry,
    observ::kEventVerifyObjectStarted,      ""sv,
};

// The start time of a progress snapshot under "objectStats"; zero for plain
// object statistics and for the snapshot's own zero time.
Instant snapshotStart(const ports::Payload& payload) {
  auto it = payload.find(observ::kKeyObjectStats);
  // A missing "objectStats" entry, or one that is not an object, gives the zero instant, which
  // tells the caller to keep its own start time.
  if (it == payload.end() || !it->is_object()) return Instant();
  const std::string text = GetString(*it, "StartedAt");
  // The zero instant, written out in RFC 3339 form, counts as unset, just like an empty string. A
  // text that cannot be parsed also falls back to zero.
  if (text.empty() || text == Instant().RFC3339Nano()) return Instant();
  auto parsed = ParseRFC3339(text);
  return parsed ? *parsed : Instant();
}

}  // namespace

eventHandler::eventHandler(uiLayout& layout, translations::ConsoleStrings locale, Clock clock)
    : layout_(layout), locale_(std::move(locale)), clock_(std::move(clock)) {}

std::string formatEventLine(const std::string& run_id, const ports::Payload& payload) {
  std::string fields;
  // JSON objects keep their keys in byte order already.
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (!fields.empty()) fields.push_back(' ');
    // Each pair is written as key=value and pairs are separated by single spaces. Control
    // characters are stripped once over the whole line, run id included.
    fields += it.key() + "=" + fmtutil::FormatValue(it.value());
  }
  return StripControl("(" + run_id + ") " + fields);
}

void eventHandler::handle(const std::string& run_id, const ports::Payload& payload) {
  // A non-object payload or an empty object has no type, so it is only logged, and the statistics
  // pane is not refreshed.
  if (!payload.is_object() || payload.empty()) {
    layout_.general.Append(StripControl(fmtutil::FormatValue(payload)));
    return;
  }
  const std::string type = GetString(payload, observ::kKeyType);
  if (std::find(generalLogEventsToSkip.begin(), generalLogEventsToSkip.end(), type) ==
      generalLogEventsToSkip.end()) {
    layout_.general.Append(formatEventLine(run_id, payload));
  }

  std::string label = GetString(payload, observ::kKeyKey);
  const std::string version = GetString(payload, observ::kKeyVersionID);
  if (!version.empty() && version != "null") label += " - " + version;
  label = StripControl(label);
  // Total and part matter only for multipart events; for the others they are read but ignore.
  const int total = GetInt(payload, observ::kKeyTotal);
  const int part = GetInt(payload, observ::kKeyPart);
  auto setStatus = [&](const char* status) {
    layout_.status.status = status;
    layout_.status.runID = StripControl(GetString(payload, observ::kKeyRunID));
  };
  auto markStarted = [&] {
    // The clock is read only at the first task or verify start, so elapsed time runs from real
    // work. A plan's snapshot start can still replace it.
    if (stats_.StartedAt.IsZero()) stats_.StartedAt = clock_();
  };
  auto& uploads = layout_.upload;

  if (type == observ::kEventPlanStarted) {
    setStatus("planning");
    layout_.speed.StartPlanning();
  } else if (type == observ::kEventSyncStarted) {
    setStatus("running");
    layout_.speed.StartUpload();
  } else if (type == observ::kEventPlanCompleted) {
    // The plan's figures replace whatever was counted while planning.
    const model::ObjectStats s = observ::StatsOf(payload);
    // The counters are assigned here, not added to, so totals gathered from pending events during
    // planning are overwritten. ReadRetries, WriteRetries and PartialHistoryKeys are left
    // untouched.
    stats_.TotalBytes = s.TotalBytes;
    stats_.DoneBytes = s.DoneBytes;
    stats_.Completed = s.SucceededCount;
    stats_.Failed = s.FailedCount;
    if (Instant start = snapshotStart(payload); !start.IsZero()) stats_.StartedAt = start;
    setStatus("running");
  } else if (type == observ::kEventSyncCompleted || type == observ::kEventVerifyCompleted) {
    setStatus("idle");
  } else if (type == observ::kEventVerifyStarted) {
    setStatus("verifying");
    uploads.SetVerifyMode();
    layout_.stats.SetVerifyMode();
    layout_.speed.StartUpload();
  } else if (type == observ::kEventTaskPending) {
    stats_.TotalBytes += GetInt64(payload, observ::kKeySize);
  } else if (type == observ::kEventTaskSkipped) {
    stats_.Completed += 1;
    // Negative sizes are clamped to 0, so bad input cannot lower the done bytes.
    stats_.DoneBytes += std::max<int64_t>(GetInt64(payload, observ::kKeySize), 0);
  } else if (type == observ::kEventTaskStarted) {
    markStarted();
    if (GetBool(payload, observ::kKeyMultipart)) {
      uploads.UploadMultipart(label, total, part);
    } else {
      uploads.UploadSingle(label, false);
    }
  } else if (type == observ::kEventTaskFinished) {
    const int64_t bytes = GetInt64(payload, observ::kKeyBytes);
    // Only positive byte counts raise the done bytes, but the speed pane is given the raw value,
    // even 0.
    if (bytes > 0) stats_.DoneBytes += bytes;
    stats_.Completed += 1;
    if (GetBool(payload, observ::kKeyMultipart)) {
      uploads.UploadMultipart(label, total, part);
    } else {
      uploads.UploadSingle(label, true);
    }
    layout_.speed.Add(bytes);
  } else if (type == observ::kEventTaskFailed) {
    stats_.Failed += 1;
    uploads.UploadError(label);
  } else if (type == observ::kEventTaskRetry) {
    // Any retry direction other than "read", including a missing one, counts as a write retry.
    if (GetString(payload, observ::kKeyDir) == "read") {
      stats_.ReadRetries += 1;
    } else {
      stats_.WriteRetries += 1;
    }
  } else if (type == observ::kEventMultipartPartUploadStart) {
    uploads.UploadMultipart(label, total, part);
  } else if (type == observ::kEventMultipartPartUploadComplete ||
             type == observ::kEventMultipartPartSkipped) {
    uploads.UploadMultipart(label, total, part);
    // Skipped parts feed the speed pane too, but they do not add to the done bytes.
    layout_.speed.Add(GetInt64(payload, observ::kKeySize));
  } else if (type == observ::kEventVerifyObjectStarted) {
    markStarted();
    uploads.UploadSingle(label, false);
  } else if (type == observ::kEventVerifyObjectOk || type == observ::kEventVerifyObjectMismatch) {
    const bool ok = type == observ::kEventVerifyObjectOk;
    if (ok) {
      uploads.UploadSingle(label, true);
      stats_.Completed += 1;
    } else {
      uploads.UploadError(label);
      stats_.Failed += 1;
    }
    // The size is counted for both matches and mismatches, since both were read in full. Missing
    // or non-positive sizes change nothing.
    const int64_t size = GetInt64(payload, observ::kKeySize);
    if (size > 0) {
      stats_.DoneBytes += size;
      layout_.speed.Add(size);
    }
  } else if (type == observ::kEventVerifyObjectError) {
    uploads.UploadError(label);
    stats_.Failed += 1;
  } else if (type == observ::kEventPartialVersionHistoryWarning) {
    stats_.PartialHistoryKeys = GetInt64(payload, observ::kKeyCount);
  }
  // This runs after every branch, including unknown types, so the pane always shows the latest
  // totals.
  layout_.stats.SetState(stats_);
}

}  // namespace velkor::console_ui
