// The resume and verification readers: object rows handed back as tasks.
#include <fmt/format.h>

#include "transfer/domain/service/metadata/metadata.hpp"
#include "transfer/infra/state/sqlite_store.hpp"

namespace velkor::state {

namespace {

// Shared by ResumeTasks, ResumeTaskCount, ResumeTaskKeys and NextResumeTask, so the count, the
// keys and the tasks all cover the same rows; completed rows never count as resumable.
constexpr std::string_view kResumable = "status IN ('pending','running','failed')";

}  // namespace

// Columns are read by position, so indexes 0 to 13 must follow the order of kTaskColumns, which
// every task query here selects. A NULL time reads as the zero instant, but unparsable time or
// metadata text fails the whole row.
Result<repositories::ResumeTask> ScanResumeTask(const sqlite::Stmt& row) {
  repositories::ResumeTask t;
  t.Key = row.Text(0);
  t.VersionID = row.Text(1);
  t.IsDeleteMarker = row.Int(2) != 0;
  t.Size = row.Int(3);
  t.ETag = row.Text(4);
  auto mtime = row.Time(5);
  if (!mtime) return Fail(mtime.error());
  t.ModTime = *mtime;
  // NULL reads as empty text, so both NULL and empty metadata leave Metadata at its default
  // without calling DecodeMetadata.
  if (std::string md = row.Text(6); !md.empty()) {
    auto decoded = metadata::DecodeMetadata(md);
    if (!decoded) return Fail(decoded.error());
    t.Metadata = std::move(*decoded);
  }
  t.StorageClass = row.Text(7);
  t.Attempt = static_cast<int>(row.Int(8));
  t.DstVersionID = row.Text(9);
  t.RetentionMode = row.Text(10);
  auto until = row.Time(11);
  if (!until) return Fail(until.error());
  t.RetainUntilDate = *until;
  t.LegalHold = row.Text(12);
  t.Overwrite = row.Int(13) != 0;
  return t;
}

namespace {

// Adapts a ResumeTask callback to a row callback; a null callback only walks.
auto TaskRows(const repositories::ResumeTaskFn& fn) {
  // The lambda holds fn by reference, so it is valid only within the Query call it is handed to; a
  // row that fails to scan returns its error instead of reaching fn.
  return [&fn](const sqlite::Stmt& row) -> Error {
    auto task = ScanResumeTask(row);
    if (!task) return task.error();
    return fn ? fn(*task) : Error();
  };
}

}  // namespace

Error SqliteStore::ResumeTasks(const std::string& run_id, const repositories::ResumeTaskFn& fn) {
  // Built once on first call, since kTaskColumns and kResumable are constants.
  static const std::string sql =
      fmt::format("SELECT {} FROM objects WHERE run_id=? AND {} ORDER BY key, mtime, version_id",
                  kTaskColumns, kResumable);
  return Query(sql, TaskRows(fn), run_id);
}

// Counts exactly the rows ResumeTasks would walk for the same run.
Result<int64_t> SqliteStore::ResumeTaskCount(const std::string& run_id) {
  static const std::string sql =
      fmt::format("SELECT COUNT(*) FROM objects WHERE run_id=? AND {}", kResumable);
  return QueryInt(sql, run_id);
}

Error SqliteStore::ResumeTaskKeys(const std::string& run_id, const repositories::KeyFn& fn) {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT key FROM objects WHERE run_id=? AND {} ORDER BY key", kResumable);
  // With a null fn the keys are stepped through and dropped.
  return Query(
      sql, [&](const sqlite::Stmt& row) { return fn ? fn(row.Text(0)) : Error(); }, run_id);
}

// Returns nullopt when no row follows the cursor. Example, rows (mtime, version): (NULL,v1)
// (NULL,v2) (t1,v1) (t1,v3) (t2,v0). A cursor at (t1,v3) matches no t1 row with a later version,
// so it returns (t2,v0). A cursor at (zero,v2) finds no untimed row past v2, so it returns the
// first timed row, (t1,v1).
Result<std::optional<repositories::ResumeTask>> SqliteStore::NextResumeTask(
    const std::string& run_id, const std::string& key,
    const std::optional<repositories::ResumeCursor>& cursor) {
  // Rows without time first (by version id), then by time and version id;
  // the cursor conditions pick exactly the rows after the cursor in that
  // order. Times compare as their stored text, which sorts in time order.
  static const std::string base = fmt::format(
      "SELECT {}\n\t\tFROM objects\n\t\tWHERE run_id=? AND key=? AND {}", kTaskColumns, kResumable);
  static const std::string order = " ORDER BY mtime IS NOT NULL, mtime, version_id LIMIT 1";
  static const std::string plain = base + order;
  static const std::string after_time =
      base + " AND (mtime > ? OR (mtime = ? AND version_id > ?))" + order;
  static const std::string after_untimed =
      base + " AND (mtime IS NOT NULL OR (mtime IS NULL AND version_id > ?))" + order;

  std::optional<repositories::ResumeTask> found;
  auto on_row = [&](const sqlite::Stmt& row) -> Error {
    auto task = ScanResumeTask(row);
    if (!task) return task.error();
    found = std::move(*task);
    return Error();
  };
  Error err;
  // No cursor starts at the first row of the key in the order above.
  if (!cursor) {
    err = Query(plain, on_row, run_id, key);
  } else if (!cursor->ModTime.IsZero()) {
    err =
        Query(after_time, on_row, run_id, key, cursor->ModTime, cursor->ModTime, cursor->VersionID);
  } else {
    err = Query(after_untimed, on_row, run_id, key, cursor->VersionID);
  }
  // The row callback runs at most once because of LIMIT 1; found stays empty when nothing matched.
  if (err) return Fail(err);
  return found;
}

Error SqliteStore::CompletedWalk(const std::string& run_id, std::optional<int64_t> job,
                                 bool unverified, const repositories::ResumeTaskFn& fn) {
  // COALESCE counts a NULL is_delete_marker as not a marker, so such rows are still walked.
  std::string where = "WHERE run_id=? AND status='completed' AND COALESCE(is_delete_marker, 0) = 0";
  if (job) where += " AND job_number=?";
  // A verified value of NULL or empty text both count as unverified.
  if (unverified) where += " AND (verified IS NULL OR verified = '')";
  std::string sql = fmt::format("SELECT {} FROM objects {} ORDER BY key", kTaskColumns, where);
  return QueryRun(sql, TaskRows(fn), run_id, job);
}

Error SqliteStore::AllCompletedTasks(const std::string& run_id,
                                     const repositories::ResumeTaskFn& fn) {
  return CompletedWalk(run_id, std::nullopt, false, fn);
}

Error SqliteStore::AllCompletedTasksByJob(const std::string& run_id, int64_t job,
                                          const repositories::ResumeTaskFn& fn) {
  return CompletedWalk(run_id, job, false, fn);
}

Error SqliteStore::UnverifiedCompletedTasks(const std::string& run_id,
                                            const repositories::ResumeTaskFn& fn) {
  return CompletedWalk(run_id, std::nullopt, true, fn);
}

Error SqliteStore::UnverifiedCompletedTasksByJob(const std::string& run_id, int64_t job,
                                                 const repositories::ResumeTaskFn& fn) {
  return CompletedWalk(run_id, job, true, fn);
}

// Unlike kResumable, failed rows are left out here.
Result<std::vector<std::string>> SqliteStore::Pending(const std::string& run_id) {
  return QueryTexts("SELECT key FROM objects WHERE run_id=? AND status IN ('pending','running')",
                    run_id);
}

Result<std::vector<std::string>> SqliteStore::Errors(const std::string& run_id) {
  return QueryTexts(
      "SELECT error FROM objects WHERE run_id=? AND error IS NOT NULL AND error != ''", run_id);
}

// Binds only run_id, so sql must have exactly one parameter; column 0 of each row is collected in
// result order.
Result<std::vector<std::string>> SqliteStore::QueryTexts(std::string_view sql,
                                                         const std::string& run_id) {
  std::vector<std::string> out;
  Error err = Query(
      sql,
      [&](const sqlite::Stmt& row) {
        out.push_back(row.Text(0));
        return Error();
      },
      run_id);
  if (err) return Fail(err);
  return out;
}

// Keeps column 0 of the last row seen and returns 0 when the query yields no rows; a COUNT(*)
// query always yields exactly one row.
Result<int64_t> SqliteStore::QueryInt(std::string_view sql, const std::string& run_id) {
  int64_t n = 0;
  Error err = Query(
      sql,
      [&](const sqlite::Stmt& row) {
        n = row.Int(0);
        return Error();
      },
      run_id);
  if (err) return Fail(err);
  return n;
}

}  // namespace velkor::state
