// One builder per event the line console knows. Values printed with %v are
// the payload's own (a missing one prints "<nil>"); values the builders
// compute are read with the typed readers, so a missing one counts as zero.
#include "transfer/infra/observ/console_tty/messages.hpp"

#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "fmtutil/fmtutil.hpp"
#include "fmtutil/printf.hpp"
#include "transfer/infra/observ/events.hpp"

namespace velkor::console_tty {

namespace {

using translations::ConsoleStrings;
using Json = ports::Payload;
using Msg = std::pair<std::string, bool>;
using fmtutil::GetFloat64;
using fmtutil::GetInt64;
using fmtutil::Raw;
using fmtutil::Sprintf;

// Every builder returns through Show or Skip, so the pair's second member is false exactly when
// there is text to print.
Msg Show(std::string text) { return {std::move(text), false}; }
Msg Skip() { return {std::string(), true}; }

// A format left empty in a catalog has nothing to say: its line is left out
// rather than printed bare or with stray arguments.
Msg ShowFormat(const std::string& format, std::initializer_list<Json> args) {
  if (format.empty()) return Skip();
  return Show(Sprintf(format, args));
}

// Only a real JSON true counts; the string "true", the number 1 or a missing key all read as
// false.
bool IsTrue(const Json& p, std::string_view key) {
  Json v = Raw(p, key);
  return v.is_boolean() && v.get<bool>();
}

// The display name converts to a JSON string here, so it can go into the same argument list as the
// raw payload values.
Json Name(const Json& p) { return displayKey(p); }

// Differences of counts read from a payload; saturating, so odd figures
// cannot overflow.
int64_t Minus(int64_t a, int64_t b) {
  int64_t r;
  // On overflow the sign of b decides the bound: subtracting a negative b can only overflow
  // upward, so the result saturates to max; otherwise it saturates to min. For example, min − 1
  // gives min, and max − (−1) gives max.
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// One line of a box, or nothing when the catalog has no text for it.
struct Line {
  // This holds a reference into the catalog, so a Line must not outlive the ConsoleStrings it was
  // built from.
  const std::string& format;
  std::vector<Json> args;
};

std::string Box(const std::string& header, const std::vector<Line>& lines) {
  // The rule is 40 copies of a multi-byte box character, so it is 40 columns wide but longer in
  // bytes. It is built once on the first call and shared afterwards.
  static const std::string kRule = [] {
    std::string r;
    for (int i = 0; i < 40; ++i) r += "─";
    return r;
  }();
  // The block opens with a blank line, then the rule, the header indented by two spaces, and the
  // rule again. The closing rule gets no trailing newline because Append adds one.
  std::string out = "\n" + kRule + "\n  " + header + "\n" + kRule + "\n";
  for (const Line& l : lines) {
    if (l.format.empty()) continue;
    // Only one and three arguments are passed through. A Line with any other count has its format
    // printed with no arguments at all, so any new Line must use one of these two sizes.
    switch (l.args.size()) {
      case 1:
        out += Sprintf(l.format, {l.args[0]});
        break;
      case 3:
        out += Sprintf(l.format, {l.args[0], l.args[1], l.args[2]});
        break;
      default:
        out += Sprintf(l.format, {});
        break;
    }
    out += '\n';
  }
  return out + kRule;
}

// This gives a blank line, then the first format filled with the count, then the second text
// printed as it is, without formatting.
Msg TwoLines(const std::string& first, int64_t count, const std::string& second) {
  return Show("\n" + Sprintf(first, {count}) + "\n" + second);
}

Msg createPlanStartedMessage(const ConsoleStrings& t, const Json& p) {
  // Resuming is decided only by a boolean true under the resume key; any other value shows the
  // fresh planning text.
  return Show(IsTrue(p, observ::kKeyResume) ? t.TTY.ResumingPlanning : t.TTY.Planning);
}

Msg createPlanCompletedMessage(const ConsoleStrings& t, const Json& p) {
  const auto& tty = t.TTY;
  const model::ObjectStats s = observ::StatsOf(p);
  const Json run_id = Raw(p, observ::kKeyRunID);
  using fmtutil::FormatBytes;
  using fmtutil::FormatNumber;
  if (IsTrue(p, observ::kKeyResume)) {
    // The counts are what is still left to upload. For example, a total of 100, with 60 succeeded,
    // 10 skipped and 5 excluded, leaves 100−60−10−5 = 25. Bytes are worked out the same way from
    // the byte counters.
    const int64_t left =
        Minus(Minus(Minus(s.TotalCount, s.SucceededCount), s.SkippedCount), s.ExcludedCount);
    const int64_t bytes =
        Minus(Minus(Minus(s.TotalBytes, s.DoneBytes), s.SkippedBytes), s.ExcludedBytes);
    return Show(Box(tty.ResumeReady, {{tty.RunIDFormat, {run_id}},
                                      {tty.TotalObjectsFormat, {FormatNumber(s.TotalCount)}},
                                      {tty.UploadedObjectsFormat, {FormatNumber(s.SucceededCount)}},
                                      {tty.ObjectsLeftFormat, {FormatNumber(left)}},
                                      {tty.DataToTransferFormat, {FormatBytes(bytes)}}}));
  }
  // On a fresh plan, the objects to transfer are the total minus the skipped, and excluded objects
  // are not subtracted here.
  std::vector<Line> lines = {
      {tty.RunIDFormat, {run_id}},
      {tty.ObjectsAnalyzedFormat, {FormatNumber(s.TotalCount)}},
      {tty.ObjectsToTransferFormat, {FormatNumber(Minus(s.TotalCount, s.SkippedCount))}},
      {tty.ObjectsSkippedFormat, {FormatNumber(s.SkippedCount)}},
      {tty.DataToTransferFormat, {FormatBytes(Minus(s.TotalBytes, s.SkippedBytes))}},
  };
  // The skipped-data line is added only when some bytes were actually skipped, so a plan with no
  // skips shows no zero line.
  if (s.SkippedBytes > 0) lines.push_back({tty.DataSkippedFormat, {FormatBytes(s.SkippedBytes)}});
  // The same box gets a different header depending on whether the run only makes a plan or goes on
  // to upload.
  return Show(Box(IsTrue(p, observ::kKeyPlanOnly) ? tty.PlanCreated : tty.PlanReady, lines));
}

Msg createGlacierWarningMessage(const ConsoleStrings& t, const Json& p) {
  return TwoLines(t.TTY.GlacierWarningFormat, GetInt64(p, observ::kKeyCount),
                  t.TTY.GlacierRestoreRequired);
}

Msg createUnsupportedKeyWarningMessage(const ConsoleStrings& t, const Json& p) {
  return TwoLines(t.TTY.UnsupportedKeyWarningFormat, GetInt64(p, observ::kKeyCount),
                  t.TTY.UnsupportedKeyDetail);
}

Msg createUnsupportedKeySkippedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.UnsupportedKeySkippedFormat, {Name(p)});
}

Msg createGlacierSkippedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.GlacierSkippedFormat, {Name(p)});
}

Msg createSyncStartedMessage(const ConsoleStrings& t, const Json& p) {
  return Show(IsTrue(p, observ::kKeyResume) ? t.TTY.ResumingUpload : t.TTY.Uploading);
}

// The counts of a summary section, when it is a map with one of them above 0.
std::optional<std::vector<Json>> Section(const Json& p, std::string_view key,
                                         std::initializer_list<std::string_view> counts) {
  // A section that is missing or is not a map gives nullopt, so its line is left out of the box.
  const Json section = Raw(p, key);
  if (!section.is_object()) return std::nullopt;
  std::vector<Json> values;
  bool any = false;
  for (std::string_view c : counts) {
    const int64_t n = GetInt64(section, c);
    // Each count is read as an integer, so a missing count is 0. The counts keep their list order,
    // which is the order the three-argument format receives them in.
    any = any || n > 0;
    values.emplace_back(n);
  }
  // When all the counts are 0 or below, the section says nothing. For example, {complete:0,
  // partial:0, fully_skipped:0} adds no line.
  if (!any) return std::nullopt;
  return values;
}

Msg createSyncCompletedMessage(const ConsoleStrings& t, const Json& p) {
  const auto& tty = t.TTY;
  const model::ObjectStats s = observ::StatsOf(p);
  std::vector<Line> lines = {
      {tty.RunIDFormat, {Raw(p, observ::kKeyRunID)}},
      {tty.ObjectsTransferredFormat, {fmtutil::FormatNumber(s.SucceededCount)}},
      {tty.DataTransferredFormat, {fmtutil::FormatBytes(s.DoneBytes)}},
      {tty.TotalTimeFormat, {fmtutil::FormatDuration(GetFloat64(p, observ::kKeyDuration))}},
  };
  // Both sections pass exactly three counts, which matches the three-argument case in Box.
  if (auto h = Section(
          p, observ::kKeyKeyHistory,
          {observ::kHistoryComplete, observ::kHistoryPartial, observ::kHistoryFullySkipped})) {
    lines.push_back({tty.VersionHistoryLineFormat, std::move(*h)});
  }
  if (auto l =
          Section(p, observ::kKeyObjectLock,
                  {observ::kLockGovernance, observ::kLockCompliance, observ::kLockLegalHold})) {
    lines.push_back({tty.ObjectLockLineFormat, std::move(*l)});
  }
  return Show(Box(tty.RunCompleted, lines));
}

Msg createRunFinishedMessage(const ConsoleStrings& t, const Json& p) {
  // The status goes in as it stands in the payload, so a missing one prints the formatter's
  // missing-value text.
  return ShowFormat(t.TTY.RunFinishedFormat, {Raw(p, observ::kKeyStatus)});
}

Msg createTaskSkippedMessage(const ConsoleStrings& t, const Json& p) {
  // The skipped line uses the bare key, not displayKey, so no version id appears for it.
  return ShowFormat(t.TTY.TaskSkippedFormat, {Raw(p, observ::kKeyKey), Raw(p, observ::kKeySize)});
}

Msg createTaskPendingMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.TaskQueuedFormat, {Name(p), Raw(p, observ::kKeySize)});
}

Msg createTaskResumedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.TaskResumingFormat, {Name(p), Raw(p, observ::kKeyAttempt)});
}

Msg createResumePendingLoadedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.ResumePendingLoadedFormat, {Raw(p, observ::kKeyCount)});
}

Msg createTaskStartedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.TaskUploadingFormat,
                    {Name(p), Raw(p, observ::kKeyAttempt), Raw(p, observ::kKeyThreadID)});
}

Msg createTaskFailedMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.TaskFailedFormat,
                    {Name(p), Raw(p, observ::kKeyError), Raw(p, observ::kKeyThreadID)});
}

Msg createTaskFinishedMessage(const ConsoleStrings& t, const Json& p) {
  const std::string& upload_type =
      IsTrue(p, observ::kKeyMultipart) ? t.TTY.UploadTypeMultipart : t.TTY.UploadTypeSinglePart;
  // Duration is read as a number, so a missing one prints as 0, while bytes is raw and prints as
  // missing.
  return ShowFormat(t.TTY.TaskCompletedFormat,
                    {Name(p), Raw(p, observ::kKeyBytes), GetFloat64(p, observ::kKeyDuration),
                     upload_type, Raw(p, observ::kKeyThreadID)});
}

Msg createTaskRetryMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(
      t.TTY.TaskRetryFormat,
      {Name(p), Raw(p, observ::kKeyAttempt), Raw(p, observ::kKeyMax), Raw(p, observ::kKeyDir),
       Raw(p, observ::kKeyError), Raw(p, observ::kKeyThreadID)});
}

// Part progress and the start of each verification are left to the
// dashboard; on a line console they would drown the per-object lines.
Msg createMultipartPartSkippedMessage(const ConsoleStrings&, const Json&) { return Skip(); }
// These builders are still listed in the table so that their events are recognised and stay silent
// on purpose.
Msg createMultipartPartUploadStartMessage(const ConsoleStrings&, const Json&) { return Skip(); }
Msg createMultipartPartUploadCompleteMessage(const ConsoleStrings&, const Json&) { return Skip(); }
Msg createVerifyObjectStartedMessage(const ConsoleStrings&, const Json&) { return Skip(); }

Msg createVerifyStartedMessage(const ConsoleStrings& t, const Json& p) {
  return Show(IsTrue(p, observ::kKeyResume) ? t.TTY.VerifyResuming : t.TTY.Verifying);
}

Msg createVerifyObjectOkMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.VerifyObjectOkFormat, {Raw(p, observ::kKeyKey), Raw(p, observ::kKeyMD5),
                                                 Raw(p, observ::kKeyThreadID)});
}

Msg createVerifyObjectMismatchMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(t.TTY.VerifyObjectMismatchFormat,
                    {Raw(p, observ::kKeyKey), Raw(p, observ::kKeyExpected), Raw(p, observ::kKeyGot),
                     Raw(p, observ::kKeyThreadID)});
}

Msg createVerifyObjectErrorMessage(const ConsoleStrings& t, const Json& p) {
  return ShowFormat(
      t.TTY.VerifyObjectErrorFormat,
      {Raw(p, observ::kKeyKey), Raw(p, observ::kKeyError), Raw(p, observ::kKeyThreadID)});
}

Msg createVerifyCompletedMessage(const ConsoleStrings& t, const Json& p) {
  const auto& tty = t.TTY;
  // Each figure is read as an integer and grouped by FormatNumber, so a missing figure shows as 0.
  auto number = [&](std::string_view key) { return fmtutil::FormatNumber(GetInt64(p, key)); };
  return Show(
      Box(tty.VerifyCompleted, {{tty.VerifyMatchedFormat, {number(observ::kKeyMatched)}},
                                {tty.VerifyMismatchedFormat, {number(observ::kKeyMismatched)}},
                                {tty.VerifyErrorsFormat, {number(observ::kKeyErrors)}},
                                {tty.VerifyTotalTimeFormat,
                                 {fmtutil::FormatDuration(GetFloat64(p, observ::kKeyDuration))}}}));
}

Msg createPartialVersionHistoryWarningMessage(const ConsoleStrings& t, const Json& p) {
  // The count is read as an integer, so a missing count prints 0 rather than the missing-value
  // text.
  return ShowFormat(t.TTY.PartialVersionHistoryWarningFormat, {GetInt64(p, observ::kKeyCount)});
}

}  // namespace

const std::unordered_map<std::string_view, MessageFactory>& messageFactory() {
  // The table is built once, on the first call, and its keys are string_views of the event
  // constants. A type not listed here is skipped by GetMessage.
  static const std::unordered_map<std::string_view, MessageFactory> table = {
      {observ::kEventPlanStarted, createPlanStartedMessage},
      {observ::kEventPlanCompleted, createPlanCompletedMessage},
      {observ::kEventGlacierWarning, createGlacierWarningMessage},
      {observ::kEventUnsupportedKeyWarning, createUnsupportedKeyWarningMessage},
      {observ::kEventUnsupportedKeySkipped, createUnsupportedKeySkippedMessage},
      {observ::kEventGlacierSkipped, createGlacierSkippedMessage},
      {observ::kEventSyncStarted, createSyncStartedMessage},
      {observ::kEventSyncCompleted, createSyncCompletedMessage},
      {observ::kEventRunFinished, createRunFinishedMessage},
      {observ::kEventTaskSkipped, createTaskSkippedMessage},
      {observ::kEventTaskPending, createTaskPendingMessage},
      {observ::kEventTaskResumed, createTaskResumedMessage},
      {observ::kEventResumePendingLoaded, createResumePendingLoadedMessage},
      {observ::kEventTaskStarted, createTaskStartedMessage},
      {observ::kEventTaskFailed, createTaskFailedMessage},
      {observ::kEventTaskFinished, createTaskFinishedMessage},
      {observ::kEventTaskRetry, createTaskRetryMessage},
      {observ::kEventMultipartPartSkipped, createMultipartPartSkippedMessage},
      {observ::kEventMultipartPartUploadStart, createMultipartPartUploadStartMessage},
      {observ::kEventMultipartPartUploadComplete, createMultipartPartUploadCompleteMessage},
      {observ::kEventVerifyStarted, createVerifyStartedMessage},
      {observ::kEventVerifyObjectStarted, createVerifyObjectStartedMessage},
      {observ::kEventVerifyObjectOk, createVerifyObjectOkMessage},
      {observ::kEventVerifyObjectMismatch, createVerifyObjectMismatchMessage},
      {observ::kEventVerifyObjectError, createVerifyObjectErrorMessage},
      {observ::kEventVerifyCompleted, createVerifyCompletedMessage},
      {observ::kEventPartialVersionHistoryWarning, createPartialVersionHistoryWarningMessage},
  };
  return table;
}

const std::unordered_set<std::string_view>& briefEvents() {
  // These are the run-level events; per-object task and verify events are left out, so the brief
  // console shows only phase starts, summaries and warnings.
  static const std::unordered_set<std::string_view> events = {
      observ::kEventPlanStarted,
      observ::kEventPlanCompleted,
      observ::kEventSyncStarted,
      observ::kEventSyncCompleted,
      observ::kEventVerifyStarted,
      observ::kEventVerifyCompleted,
      observ::kEventGlacierWarning,
      observ::kEventUnsupportedKeyWarning,
      observ::kEventPartialVersionHistoryWarning,
  };
  return events;
}

}  // namespace velkor::console_tty
