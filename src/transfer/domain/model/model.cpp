/*
 * Implements the model's small rules: which task statuses count as done or resumable, and which
 * auth modes are accepted. It also covers how a status change stamps start or end times, plus
 * version-ID and storage-class checks. Run duration and the source and sink error markers that
 * wrap a cause are here too.
 */
#include <set>

#include "transfer/domain/model/errors.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/model/status.hpp"
#include "transfer/domain/model/task.hpp"

namespace velkor::model {

bool IsBaselineDone(const TaskStatus& s) { return s == kStatusCompleted || s == kStatusSkipped; }

bool IsResumable(const TaskStatus& s) {
  return s == kStatusPending || s == kStatusRunning || s == kStatusFailed;
}

std::vector<AuthMode> ValidAuthModes() {
  return {kAuthStatic,      kAuthEnv,       kAuthProfile, kAuthIAM,    kAuthAssumeRole,
          kAuthWebIdentity, kAuthAnonymous, kAuthAuto,    kAuthKeyring};
}

bool AuthMode::IsValid() const {
  for (const AuthMode& m : ValidAuthModes()) {
    if (m == *this) return true;
  }
  return false;
}

// Running sets StartedAt, while completed, skipped and failed set EndedAt; any other status, such
// as pending, changes only the status and keeps both times.
Task Task::WithStatus(const TaskStatus& status, Instant now) const {
  Task t = *this;
  t.Status = status;
  if (status == kStatusRunning) {
    t.StartedAt = now;
  } else if (status == kStatusCompleted || status == kStatusSkipped || status == kStatusFailed) {
    t.EndedAt = now;
  }
  return t;
}

std::string NormalizeVersionID(const std::string& id) { return id.empty() ? kNullVersion : id; }

bool IsGlacierClass(const std::string& storage_class) {
  // The set is allocated once and never freed, so it stays usable even during static destruction.
  static const std::set<std::string>* classes =
      new std::set<std::string>{"GLACIER", "DEEP_ARCHIVE", "GLACIER_IR"};
  return classes->contains(storage_class);
}

velkor::Duration RunSummaryRow::Duration() const {
  // Either time unset gives zero, avoiding a span measured from the zero Instant.
  if (StartedAt.IsZero() || FinishedAt.IsZero()) return velkor::Duration(0);
  return FinishedAt.Sub(StartedAt);
}

Error NewSourceError(Error cause) {
  if (!cause) return Error();
  std::string text = cause.Text();
  return Error::Typed(SourceError{cause}, std::move(text), {cause});
}

Error NewSinkError(Error cause) {
  if (!cause) return Error();
  std::string text = cause.Text();
  return Error::Typed(SinkError{cause}, std::move(text), {cause});
}

bool IsSourceError(const Error& err) { return As<SourceError>(err) != nullptr; }

}  // namespace velkor::model
