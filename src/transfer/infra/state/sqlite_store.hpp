// SqliteStore: the Store over one SQLite file (see store.hpp for the
// contract). Internal to the state package; built only by NewState.
//
// Thread-safety: all methods but Close may run concurrently. Reads borrow a
// pooled connection; writes go through the pool's writer (see Pool::Write).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/infra/state/sqlite.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::state {

// Implements Store over one SQLite file. Each statistic comes as a whole-run method and a ByJob
// method, and both call one private helper that takes an optional job, so the two forms differ
// only in the extra job filter and its bound value. Reads go through Query on a connection from
// pool_. Writes go through ExecWrite and pool_.Write.
class SqliteStore final : public Store {
 public:
  // Creates the parent folder, opens the file, brings the schema up to date
  // and checks the baseline query. No store is returned on any error.
  static Result<std::shared_ptr<SqliteStore>> Open(const std::string& path, Clock clock);

  // TaskState
  Result<std::optional<model::UploadState>> LoadUploadState(const std::string& run_id,
                                                            const std::string& key,
                                                            const std::string& version_id) override;
  Error SaveUploadState(const std::string& run_id, const std::string& key,
                        const std::string& version_id, const std::string& upload_id,
                        int64_t part_size) override;
  Error UpdateObject(const std::string& run_id, const std::string& key,
                     const std::string& version_id, const model::TaskStatus& status,
                     const model::Fields& fields) override;
  // BaselineLookup
  Result<std::optional<repositories::PreviousObject>> PreviousObject(
      const std::string& run_id, const std::string& key, const std::string& version_id) override;
  // TaskRepository
  Error AllCompletedTasks(const std::string& run_id, const repositories::ResumeTaskFn& fn) override;
  Error AllCompletedTasksByJob(const std::string& run_id, int64_t job,
                               const repositories::ResumeTaskFn& fn) override;
  Error DeleteRunObjects(const std::string& run_id) override;
  Result<std::vector<std::string>> Errors(const std::string& run_id) override;
  Result<bool> HasCaseConflict(const std::string& run_id, const std::string& key) override;
  Result<model::KeyHistoryStats> KeyHistoryStats(const std::string& run_id) override;
  Result<model::KeyHistoryStats> KeyHistoryStatsByJob(const std::string& run_id,
                                                      int64_t job) override;
  Result<std::optional<repositories::ResumeTask>> NextResumeTask(
      const std::string& run_id, const std::string& key,
      const std::optional<repositories::ResumeCursor>& cursor) override;
  Result<model::ObjectLockStats> ObjectLockStats(const std::string& run_id) override;
  Result<model::ObjectLockStats> ObjectLockStatsByJob(const std::string& run_id,
                                                      int64_t job) override;
  Result<model::ObjectStats> ObjectStats(const std::string& run_id) override;
  Result<model::ObjectStats> ObjectStatsByJob(const std::string& run_id, int64_t job) override;
  Result<model::SkippedStats> ObjectStatsSkipped(const std::string& run_id) override;
  Result<std::vector<std::string>> PartialHistoryKeys(const std::string& run_id) override;
  Result<std::vector<std::string>> Pending(const std::string& run_id) override;
  Result<int64_t> ResumeTaskCount(const std::string& run_id) override;
  Error ResumeTaskKeys(const std::string& run_id, const repositories::KeyFn& fn) override;
  Error ResumeTasks(const std::string& run_id, const repositories::ResumeTaskFn& fn) override;
  Result<std::vector<repositories::StorageClassCount>> StorageClassCounts(
      const std::string& run_id) override;
  Error UnverifiedCompletedTasks(const std::string& run_id,
                                 const repositories::ResumeTaskFn& fn) override;
  Error UnverifiedCompletedTasksByJob(const std::string& run_id, int64_t job,
                                      const repositories::ResumeTaskFn& fn) override;
  Result<model::VerifyStats> VerifyStats(const std::string& run_id) override;
  Result<model::VerifyStats> VerifyStatsByJob(const std::string& run_id, int64_t job) override;
  // RunRepository
  Result<int64_t> AllocateJobNumber(const std::string& run_id) override;
  Error Finish(const std::string& run_id, const model::RunStatus& status) override;
  Result<std::optional<std::string>> LatestCompletedRun(const std::string& src,
                                                        const std::string& dst) override;
  Result<int64_t> LatestJobNumber(const std::string& run_id) override;
  Result<std::optional<repositories::LatestRunResult>> LatestRun(const std::string& src,
                                                                 const std::string& dst) override;
  Result<std::optional<repositories::RunInfoResult>> RunInfo(const std::string& run_id) override;
  Error Start(const std::string& run_id, const std::string& src, const std::string& dst) override;
  Result<repositories::RunStatusResult> Status(const std::string& run_id) override;
  // Store
  Error Close() override;
  Result<KeyAnalysisResult> KeyAnalysis(const std::string& run_id) override;
  Result<KeyAnalysisResult> KeyAnalysisByJob(const std::string& run_id, int64_t job) override;
  Result<std::vector<ObjectRow>> ListObjects(const std::string& run_id,
                                             const std::vector<std::string>& statuses,
                                             const std::string& storage_class) override;
  Result<std::vector<model::RunSummaryRow>> ListRunSummaries(int limit,
                                                             const std::string& status) override;
  Result<std::vector<RunSummary>> ListRuns() override;
  Result<std::vector<repositories::StorageClassCount>> StorageClassCountsByJob(
      const std::string& run_id, int64_t job) override;

  // Public so that std::make_shared in Open can reach it. It runs no migration, so a store built
  // here directly has no schema checks. Open passes the path after making it absolute.
  SqliteStore(std::string path, Clock clock) : pool_(std::move(path)), clock_(std::move(clock)) {}

 private:
  // Runs as one pool_.Write callback: schema, column migrations, job index, then a prepare of the
  // baseline query. Open closes the store when this returns an error.
  Error Migrate();
  // Reads the time from clock_. Open sets clock_ to SystemClock when the caller passes none.
  Instant Now() const;
  // One write statement with the arguments bound in order.
  template <class... Args>
  Error ExecWrite(std::string_view sql, const Args&... args);
  // Runs a read on a pooled connection and calls `on_row` (returning Error)
  // for each row; the first error ends it.
  template <class RowFn, class... Args>
  Error Query(std::string_view sql, RowFn&& on_row, const Args&... args);
  // Query with the run id, then the job number when there is one.
  template <class RowFn>
  Error QueryRun(std::string_view sql, RowFn&& on_row, const std::string& run_id,
                 std::optional<int64_t> job) {
    // The job is bound second, so the SQL must place its run_id placeholder before its job_number
    // one. JobCond keeps that order by appending " AND job_number=?" right after "run_id=?".
    if (job) return Query(sql, on_row, run_id, *job);
    return Query(sql, on_row, run_id);
  }
  // The first column of every row as text.
  Result<std::vector<std::string>> QueryTexts(std::string_view sql, const std::string& run_id);
  // The integer in the first column of the first row; 0 when there is none.
  Result<int64_t> QueryInt(std::string_view sql, const std::string& run_id);
  Error CompletedWalk(const std::string& run_id, std::optional<int64_t> job, bool unverified,
                      const repositories::ResumeTaskFn& fn);
  // Each of these helpers backs a whole-run method, which passes nullopt, and its ByJob twin,
  // which passes the job number.
  Result<model::ObjectStats> ObjectStatsFor(const std::string& run_id, std::optional<int64_t> job);
  Result<model::KeyHistoryStats> KeyHistoryFor(const std::string& run_id,
                                               std::optional<int64_t> job);
  Result<model::ObjectLockStats> ObjectLockFor(const std::string& run_id,
                                               std::optional<int64_t> job);
  Result<model::VerifyStats> VerifyFor(const std::string& run_id, std::optional<int64_t> job);
  Result<std::vector<repositories::StorageClassCount>> StorageClassesFor(
      const std::string& run_id, std::optional<int64_t> job);
  Result<KeyAnalysisResult> KeyAnalysisFor(const std::string& run_id, std::optional<int64_t> job);

  // Provides read connections through Acquire and runs writes through Write; Close shuts it down.
  sqlite::Pool pool_;
  // Never empty once Open has run, because Open replaces a null clock with SystemClock.
  Clock clock_;
};

// The task columns every task query selects, in scan order.
inline constexpr std::string_view kTaskColumns =
    "key, version_id, is_delete_marker, size, etag, mtime, metadata, storage_class, attempt, "
    "dst_version_id, retention_mode, retention_until, legal_hold, overwrite";

// Scans one row selected with kTaskColumns.
Result<repositories::ResumeTask> ScanResumeTask(const sqlite::Stmt& row);

template <class... Args>
Error SqliteStore::ExecWrite(std::string_view sql, const Args&... args) {
  // The prepare and the bind happen inside the Write callback, so the statement is built on the
  // connection that Write supplies. A failed prepare is returned before anything runs.
  return pool_.Write([&](sqlite::Conn& conn) -> Error {
    auto stmt = conn.Prepare(sql);
    if (!stmt) return stmt.error();
    stmt->BindAll(args...);
    return stmt->Exec();
  });
}

template <class RowFn, class... Args>
Error SqliteStore::Query(std::string_view sql, RowFn&& on_row, const Args&... args) {
  // conn stays alive until the function returns, so the statement prepared on it stays valid while
  // the loop steps through the rows.
  auto conn = pool_.Acquire();
  if (!conn) return conn.error();
  auto stmt = (*conn)->Prepare(sql);
  if (!stmt) return stmt.error();
  stmt->BindAll(args...);
  // Step yields true while a row is ready and false when the rows run out. False ends the loop
  // with an empty Error. A failed step, or an error from on_row, is returned at once and any later
  // rows are left unread.
  while (true) {
    auto more = stmt->Step();
    if (!more) return more.error();
    if (!*more) return Error();
    if (Error err = on_row(*stmt)) return err;
  }
}

}  // namespace velkor::state
