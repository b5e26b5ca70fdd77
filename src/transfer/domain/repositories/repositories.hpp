// The contracts through which the engine and the use cases read and write the
// run-state database. One store object implements all of them; each consumer
// receives the narrowest interface it needs.
//
// Rules shared by every method: the run id comes first; keys and version ids
// compare exactly ("null" stands for an unversioned object); instants are
// UTC; database errors are returned unchanged and nothing is retried here.
// Iterating methods call the function once per row in the stated order and
// stop at, and return, the first error it returns. Implementations are called
// from many tasks at once and keep every call atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/model/status.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/domain/model/task_state.hpp"

namespace velkor::repositories {

// A stored row handed back for transfer or verification.
struct ResumeTask {
  std::string Key;
  std::string VersionID;
  std::string DstVersionID;
  bool Overwrite = false;
  bool IsDeleteMarker = false;
  int64_t Size = 0;
  std::string ETag;
  Instant ModTime;  // zero when the row has none
  model::StringMap Metadata;
  std::string StorageClass;
  int Attempt = 0;
  std::string RetentionMode;
  Instant RetainUntilDate;
  std::string LegalHold;
};

// The position after which the next unfinished version of a key is fetched.
struct ResumeCursor {
  Instant ModTime;
  std::string VersionID;
};

struct StorageClassCount {
  std::string StorageClass;  // empty for rows without class
  int64_t Count = 0;
  int64_t TotalSize = 0;

  friend bool operator==(const StorageClassCount&, const StorageClassCount&) = default;
};

// One earlier row, for incremental classification.
struct PreviousObject {
  model::TaskStatus Status;
  int64_t Size = 0;
  std::string ETag;
  Instant ModTime;
};

struct RunInfoResult {
  std::string Source;
  std::string Destination;
  model::RunStatus Status;
};

struct LatestRunResult {
  std::string RunID;
  model::RunStatus Status;
};

struct RunStatusResult {
  model::RunStatus Status;
  Instant StartedAt;
  Instant FinishedAt;
};

using ResumeTaskFn = std::function<Error(const ResumeTask&)>;
using KeyFn = std::function<Error(const std::string&)>;

class RunRepository {
 public:
  virtual ~RunRepository() = default;
  // Raises the run's last job number by one and returns the new value.
  virtual Result<int64_t> AllocateJobNumber(const std::string& run_id) = 0;
  // Sets the status and the finish time (now).
  virtual Error Finish(const std::string& run_id, const model::RunStatus& status) = 0;
  // The most recently started "completed" run of exactly this pair.
  virtual Result<std::optional<std::string>> LatestCompletedRun(const std::string& src,
                                                                const std::string& dst) = 0;
  // 0 when never raised.
  virtual Result<int64_t> LatestJobNumber(const std::string& run_id) = 0;
  // The most recently started run of exactly this pair, whatever its status.
  virtual Result<std::optional<LatestRunResult>> LatestRun(const std::string& src,
                                                           const std::string& dst) = 0;
  // nullopt for an id that was never started.
  virtual Result<std::optional<RunInfoResult>> RunInfo(const std::string& run_id) = 0;
  // Records the run as "running" now; an existing id keeps its pair.
  virtual Error Start(const std::string& run_id, const std::string& src,
                      const std::string& dst) = 0;
  // A run id never started is an error (the store's no-rows error).
  virtual Result<RunStatusResult> Status(const std::string& run_id) = 0;
};

class BaselineLookup {
 public:
  virtual ~BaselineLookup() = default;
  // The stored row of exactly that run, key and version id (empty = "null").
  virtual Result<std::optional<repositories::PreviousObject>> PreviousObject(
      const std::string& run_id, const std::string& key, const std::string& version_id) = 0;
};

class TaskRepository : public model::TaskState, public BaselineLookup {
 public:
  // Every "completed" row that is not a delete marker, by key.
  virtual Error AllCompletedTasks(const std::string& run_id, const ResumeTaskFn& fn) = 0;
  virtual Error AllCompletedTasksByJob(const std::string& run_id, int64_t job,
                                       const ResumeTaskFn& fn) = 0;
  virtual Error DeleteRunObjects(const std::string& run_id) = 0;
  virtual Result<std::vector<std::string>> Errors(const std::string& run_id) = 0;
  // Another row's key equals this one ignoring letter case.
  virtual Result<bool> HasCaseConflict(const std::string& run_id, const std::string& key) = 0;
  virtual Result<model::KeyHistoryStats> KeyHistoryStats(const std::string& run_id) = 0;
  virtual Result<model::KeyHistoryStats> KeyHistoryStatsByJob(const std::string& run_id,
                                                              int64_t job) = 0;
  // The first unfinished row of the key: rows without modification time
  // first, then by modification time, then version id; with a cursor only
  // rows strictly after it. nullopt when none is left.
  virtual Result<std::optional<ResumeTask>> NextResumeTask(
      const std::string& run_id, const std::string& key,
      const std::optional<ResumeCursor>& cursor) = 0;
  virtual Result<model::ObjectLockStats> ObjectLockStats(const std::string& run_id) = 0;
  virtual Result<model::ObjectLockStats> ObjectLockStatsByJob(const std::string& run_id,
                                                              int64_t job) = 0;
  virtual Result<model::ObjectStats> ObjectStats(const std::string& run_id) = 0;
  virtual Result<model::ObjectStats> ObjectStatsByJob(const std::string& run_id, int64_t job) = 0;
  virtual Result<model::SkippedStats> ObjectStatsSkipped(const std::string& run_id) = 0;
  virtual Result<std::vector<std::string>> PartialHistoryKeys(const std::string& run_id) = 0;
  virtual Result<std::vector<std::string>> Pending(const std::string& run_id) = 0;
  virtual Result<int64_t> ResumeTaskCount(const std::string& run_id) = 0;
  // Each distinct key with an unfinished row, ascending.
  virtual Error ResumeTaskKeys(const std::string& run_id, const KeyFn& fn) = 0;
  // Each unfinished row by key, modification time, version id.
  virtual Error ResumeTasks(const std::string& run_id, const ResumeTaskFn& fn) = 0;
  // Most rows first.
  virtual Result<std::vector<StorageClassCount>> StorageClassCounts(const std::string& run_id) = 0;
  virtual Error UnverifiedCompletedTasks(const std::string& run_id, const ResumeTaskFn& fn) = 0;
  virtual Error UnverifiedCompletedTasksByJob(const std::string& run_id, int64_t job,
                                              const ResumeTaskFn& fn) = 0;
  virtual Result<model::VerifyStats> VerifyStats(const std::string& run_id) = 0;
  virtual Result<model::VerifyStats> VerifyStatsByJob(const std::string& run_id, int64_t job) = 0;
};

}  // namespace velkor::repositories
