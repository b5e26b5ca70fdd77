// The run-state store: one SQLite file with the tables "runs" and "objects"
// that records every run and every object version a run planned.
//
// One Store serves as TaskRepository, RunRepository, TaskState and
// BaselineLookup; the composition root owns it (shared_ptr) for one command
// and calls Close once at the end, after every other call has returned.
//
// Thread-safety: every operation may be called from many threads at once.
// A read is one statement on a pooled connection and sees the rows committed
// when it started. A write is atomic and committed when it returns; writes
// that arrive together share one immediate transaction, each inside its own
// savepoint. Iterating operations hold their connection while they walk and
// call back on the caller's thread; the callback may call the store again (it
// gets another connection) and the walk sees no row twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/model/status.hpp"
#include "transfer/domain/repositories/repositories.hpp"

namespace velkor::state {

struct KeyAnalysisResult {
  int64_t CaseConflictCount = 0;
  int64_t CaseConflictSize = 0;
  int64_t UnsupportedCount = 0;
  int64_t UnsupportedSize = 0;

  friend bool operator==(const KeyAnalysisResult&, const KeyAnalysisResult&) = default;
};

struct RunSummary {
  std::string RunID;
  model::RunStatus Status;
  std::string Source;
  std::string Dest;
  Instant StartedAt;   // zero when NULL
  Instant FinishedAt;  // zero when NULL
};

// One object row as the reports list it.
struct ObjectRow {
  std::string Key;
  int64_t Size = 0;
  std::string ETag;
  std::string StorageClass;
  std::string Status;
  std::string Error;
  std::string VersionID;
  bool IsLatest = false;
  bool IsDeleteMarker = false;
  std::optional<Instant> Mtime;
  std::optional<Instant> StartedAt;
  std::optional<Instant> FinishedAt;
  std::string RetentionMode;
  std::optional<Instant> RetainUntil;
  std::string LegalHold;
};

// The run-state store as the composition roots and the report commands hold
// it: the object rows and runs, plus the report operations.
class Store : public repositories::TaskRepository, public repositories::RunRepository {
 public:
  // Closes the database; no other call may be running or follow.
  virtual Error Close() = 0;
  virtual Result<KeyAnalysisResult> KeyAnalysis(const std::string& run_id) = 0;
  virtual Result<KeyAnalysisResult> KeyAnalysisByJob(const std::string& run_id, int64_t job) = 0;
  // Rows of the run, filtered by any of `statuses` (none: all) and by storage
  // class (empty: all), by key.
  virtual Result<std::vector<ObjectRow>> ListObjects(const std::string& run_id,
                                                     const std::vector<std::string>& statuses,
                                                     const std::string& storage_class) = 0;
  // Newest first; `limit` <= 0 lists all; an empty status lists every status.
  virtual Result<std::vector<model::RunSummaryRow>> ListRunSummaries(int limit,
                                                                     const std::string& status) = 0;
  virtual Result<std::vector<RunSummary>> ListRuns() = 0;
  virtual Result<std::vector<repositories::StorageClassCount>> StorageClassCountsByJob(
      const std::string& run_id, int64_t job) = 0;
};

// Opens (creating or migrating) the store at `path` for the driver "sqlite"
// or "sqllite"; any other driver fails with "unsupported state backend %q".
// `clock` gives "now" for run times (the system clock when empty).
Result<std::shared_ptr<Store>> NewState(const std::string& driver, const std::string& path,
                                        Clock clock = nullptr);

// The only columns UpdateObject may set. Names are checked against this list
// before any SQL text is built, and only the listed spellings reach SQL.
const std::set<std::string, std::less<>>& AllowedObjectColumns();

// A key is portable unless it holds one of " * : < > ? | or a character
// below code point 32.
bool IsKeyPortable(const std::string& key);

// ---- Report records written as JSON by the plan commands ----

struct RunSummaryDTO {
  std::string RunID;
  std::string Status;
  std::string Date;
  std::string StartedAt;  // omitted when empty
  int64_t Objects = 0;
  int64_t Bytes = 0;
  double DurationSecs = 0;
  int64_t Failures = 0;
  int64_t LastJob = 0;
};

struct PlanInspectObjectsDTO {
  int64_t Total = 0;
  int64_t Pending = 0;
  int64_t Running = 0;
  int64_t Succeeded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  int64_t Excluded = 0;
};

struct PlanInspectDataDTO {
  int64_t Transferred = 0;
  int64_t Left = 0;
  int64_t Total = 0;
  int64_t Excluded = 0;
};

struct PlanInspectVersionHistoryDTO {
  int64_t CompleteHistory = 0;
  int64_t PartialHistory = 0;
  int64_t FullySkipped = 0;
};

struct PlanInspectObjectLockDTO {
  int64_t RetentionGovernance = 0;
  int64_t RetentionCompliance = 0;
  int64_t LegalHoldOn = 0;
  int64_t NoLockSettings = 0;
};

struct IssueDetail {
  int64_t Count = 0;
  int64_t Size = 0;
  double Percent = 0;
};

struct PlanInspectIssues {
  std::optional<IssueDetail> CaseConflicts;
  std::optional<IssueDetail> Unsupported;
};

// The report's storage-class line (the status page has its own record).
struct StorageClassDTO {
  std::string StorageClass;
  double Percent = 0;
  int64_t Count = 0;
  int64_t TotalSize = 0;
};

struct PlanInspectDTO {
  std::string RunID;
  std::string Status;
  Instant StartedAt;
  std::optional<Instant> FinishedAt;
  PlanInspectObjectsDTO Objects;
  PlanInspectDataDTO Data;
  std::vector<StorageClassDTO> StorageClasses;
  std::optional<PlanInspectVersionHistoryDTO> VersionHistory;
  std::optional<PlanInspectObjectLockDTO> ObjectLock;
  std::optional<PlanInspectIssues> Issues;
};

struct ObjectRowDTO {
  std::string Key;
  int64_t Size = 0;
  std::string ETag;
  std::string StorageClass;
  std::string Status;
  std::string Error;
  std::string VersionID;
  bool IsLatest = false;
  bool IsDeleteMarker = false;
  std::optional<Instant> Mtime;
  std::optional<Instant> StartedAt;
  std::optional<Instant> FinishedAt;
  std::string RetentionMode;
  std::optional<Instant> RetainUntil;
  std::string LegalHold;
};

// JSON objects with the records' keys in field order; empty members the
// reports leave out are omitted, times are RFC 3339 with fraction.
void to_json(nlohmann::ordered_json& j, const RunSummaryDTO& v);
void to_json(nlohmann::ordered_json& j, const PlanInspectDTO& v);
void to_json(nlohmann::ordered_json& j, const ObjectRowDTO& v);

}  // namespace velkor::state
