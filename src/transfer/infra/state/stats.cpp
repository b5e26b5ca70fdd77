// Statistics, key analyses and the report lists of the store. Each figure is
// one aggregate over the run's rows (the job forms add " AND job_number=?").
#include <fmt/format.h>

#include "transfer/infra/state/sqlite_store.hpp"

namespace velkor::state {

namespace {

// Always spliced in straight after "run_id=?", so a job placeholder follows the run placeholder,
// which is the order QueryRun binds. For whole-run queries it adds nothing.
std::string JobCond(std::optional<int64_t> job) { return job ? " AND job_number=?" : ""; }

}  // namespace

Result<model::ObjectStats> SqliteStore::ObjectStatsFor(const std::string& run_id,
                                                       std::optional<int64_t> job) {
  // One pass gives fourteen columns: a count and a byte sum for each of six statuses. COALESCE
  // turns the NULL that SUM returns over no rows into 0, so an unknown run reports all zeros. Rows
  // with any other status, such as 'glacier', still add to total_count and total_bytes.
  std::string sql =
      "SELECT COUNT(*) AS total_count, "
      "COUNT(*) FILTER(WHERE status='completed') AS succeeded, "
      "COUNT(*) FILTER(WHERE status='pending') AS pending, "
      "COUNT(*) FILTER(WHERE status='running') AS running, "
      "COUNT(*) FILTER(WHERE status='failed') AS failed, "
      "COUNT(*) FILTER(WHERE status='skipped') AS skipped, "
      "COUNT(*) FILTER(WHERE status='excluded') AS excluded, "
      "COALESCE(SUM(size),0) AS total_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='completed'),0) AS done_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='pending'),0) AS pending_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='running'),0) AS running_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='failed'),0) AS failed_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='skipped'),0) AS skipped_bytes, "
      "COALESCE(SUM(size) FILTER(WHERE status='excluded'),0) AS excluded_bytes "
      "FROM objects WHERE run_id=?" +
      JobCond(job);
  model::ObjectStats s;
  // An aggregate without GROUP BY returns exactly one row, so this runs once. Its indexes follow
  // the SELECT order above.
  auto on_row = [&](const sqlite::Stmt& r) {
    s.TotalCount = r.Int(0);
    s.SucceededCount = r.Int(1);
    s.PendingCount = r.Int(2);
    s.RunningCount = r.Int(3);
    s.FailedCount = r.Int(4);
    s.SkippedCount = r.Int(5);
    s.ExcludedCount = r.Int(6);
    s.TotalBytes = r.Int(7);
    s.DoneBytes = r.Int(8);
    s.PendingBytes = r.Int(9);
    s.RunningBytes = r.Int(10);
    s.FailedBytes = r.Int(11);
    s.SkippedBytes = r.Int(12);
    s.ExcludedBytes = r.Int(13);
    return Error();
  };
  if (Error err = QueryRun(sql, on_row, run_id, job)) return Fail(err);
  return s;
}

Result<model::ObjectStats> SqliteStore::ObjectStats(const std::string& run_id) {
  return ObjectStatsFor(run_id, std::nullopt);
}

Result<model::ObjectStats> SqliteStore::ObjectStatsByJob(const std::string& run_id, int64_t job) {
  return ObjectStatsFor(run_id, job);
}

// Counts the two statuses that ObjectStatsFor has no column for. This statistic has no per-job
// form.
Result<model::SkippedStats> SqliteStore::ObjectStatsSkipped(const std::string& run_id) {
  model::SkippedStats s;
  Error err = Query(
      "SELECT COUNT(*) FILTER(WHERE status='glacier') AS glacier_skipped, "
      "COUNT(*) FILTER(WHERE status='unsupported_key') AS unsupported_key_skipped "
      "FROM objects WHERE run_id=?",
      [&](const sqlite::Stmt& r) {
        s.GlacierSkipped = r.Int(0);
        s.UnsupportedKeySkipped = r.Int(1);
        return Error();
      },
      run_id);
  if (err) return Fail(err);
  return s;
}

namespace {

// Per key: how many versions reached the destination and how many were set
// aside as glacier. The whole run counts "skipped" as present (the object is
// there from an earlier pass); one job counts only what it copied.
std::string HistoryGroups(std::optional<int64_t> job) {
  // For example, a key with one skipped version and one glacier version has has_copied 1 and
  // glacier_count 1 over the whole run. In a job view, the same key has has_copied 0.
  std::string copied = job ? "status='completed'" : "status IN ('completed','skipped')";
  return fmt::format(
      "SELECT key, COUNT(*) FILTER(WHERE {}) AS has_copied, "
      "COUNT(*) FILTER(WHERE status='glacier') AS glacier_count "
      "FROM objects WHERE run_id=? AND status != 'excluded'{} GROUP BY key",
      copied, JobCond(job));
}

}  // namespace

Result<model::KeyHistoryStats> SqliteStore::KeyHistoryFor(const std::string& run_id,
                                                          std::optional<int64_t> job) {
  // Puts each key group into at most one of three buckets. A key with no copied and no glacier
  // versions, say only pending or failed ones, falls in none, so the three counts need not add up
  // to the number of keys. The only placeholders are in the inner query, so QueryRun's binding
  // still applies.
  std::string sql = fmt::format(
      "SELECT COUNT(*) FILTER(WHERE has_copied > 0 AND glacier_count = 0), "
      "COUNT(*) FILTER(WHERE has_copied > 0 AND glacier_count > 0), "
      "COUNT(*) FILTER(WHERE has_copied = 0 AND glacier_count > 0) FROM ({})",
      HistoryGroups(job));
  model::KeyHistoryStats s;
  auto on_row = [&](const sqlite::Stmt& r) {
    s.CompleteHistory = r.Int(0);
    s.PartialHistory = r.Int(1);
    s.FullySkipped = r.Int(2);
    return Error();
  };
  if (Error err = QueryRun(sql, on_row, run_id, job)) return Fail(err);
  return s;
}

Result<model::KeyHistoryStats> SqliteStore::KeyHistoryStats(const std::string& run_id) {
  return KeyHistoryFor(run_id, std::nullopt);
}

Result<model::KeyHistoryStats> SqliteStore::KeyHistoryStatsByJob(const std::string& run_id,
                                                                 int64_t job) {
  return KeyHistoryFor(run_id, job);
}

Result<std::vector<std::string>> SqliteStore::PartialHistoryKeys(const std::string& run_id) {
  // Built once on the first call, which works because the whole-run form has no job placeholder.
  // It lists by key the same partial-history bucket that KeyHistoryFor counts.
  static const std::string sql =
      fmt::format("SELECT key FROM ({}) WHERE has_copied > 0 AND glacier_count > 0 ORDER BY key",
                  HistoryGroups(std::nullopt));
  return QueryTexts(sql, run_id);
}

Result<model::ObjectLockStats> SqliteStore::ObjectLockFor(const std::string& run_id,
                                                          std::optional<int64_t> job) {
  // NoLockSettings counts rows whose retention mode is NULL or empty and whose legal hold is NULL,
  // empty or OFF. A row can count both under a retention mode and under LegalHoldOn, so the four
  // counts need not add up to the row count.
  std::string sql =
      "SELECT COUNT(*) FILTER(WHERE retention_mode='GOVERNANCE'), "
      "COUNT(*) FILTER(WHERE retention_mode='COMPLIANCE'), "
      "COUNT(*) FILTER(WHERE legal_hold='ON'), "
      "COUNT(*) FILTER(WHERE COALESCE(retention_mode,'')='' "
      "AND COALESCE(legal_hold,'') IN ('','OFF')) "
      "FROM objects WHERE run_id=?" +
      JobCond(job);
  model::ObjectLockStats s;
  auto on_row = [&](const sqlite::Stmt& r) {
    s.RetentionGovernance = r.Int(0);
    s.RetentionCompliance = r.Int(1);
    s.LegalHoldOn = r.Int(2);
    s.NoLockSettings = r.Int(3);
    return Error();
  };
  if (Error err = QueryRun(sql, on_row, run_id, job)) return Fail(err);
  return s;
}

Result<model::ObjectLockStats> SqliteStore::ObjectLockStats(const std::string& run_id) {
  return ObjectLockFor(run_id, std::nullopt);
}

Result<model::ObjectLockStats> SqliteStore::ObjectLockStatsByJob(const std::string& run_id,
                                                                 int64_t job) {
  return ObjectLockFor(run_id, job);
}

Result<model::VerifyStats> SqliteStore::VerifyFor(const std::string& run_id,
                                                  std::optional<int64_t> job) {
  // Only completed rows are counted. verified is matched exactly as 'matched' or by the
  // 'mismatched:' and 'error:' prefixes. Bytes sums the size of every completed row with any
  // non-empty verified value, including values that fit none of those three forms.
  std::string sql =
      "SELECT COUNT(*) FILTER(WHERE verified='matched'), "
      "COUNT(*) FILTER(WHERE verified LIKE 'mismatched:%'), "
      "COUNT(*) FILTER(WHERE verified LIKE 'error:%'), "
      "COALESCE(SUM(size) FILTER(WHERE verified IS NOT NULL AND verified != ''),0) "
      "FROM objects WHERE run_id=? AND status='completed'" +
      JobCond(job);
  model::VerifyStats s;
  auto on_row = [&](const sqlite::Stmt& r) {
    s.Matched = r.Int(0);
    s.Mismatched = r.Int(1);
    s.Errors = r.Int(2);
    s.Bytes = r.Int(3);
    return Error();
  };
  if (Error err = QueryRun(sql, on_row, run_id, job)) return Fail(err);
  return s;
}

Result<model::VerifyStats> SqliteStore::VerifyStats(const std::string& run_id) {
  return VerifyFor(run_id, std::nullopt);
}

Result<model::VerifyStats> SqliteStore::VerifyStatsByJob(const std::string& run_id, int64_t job) {
  return VerifyFor(run_id, job);
}

Result<std::vector<repositories::StorageClassCount>> SqliteStore::StorageClassesFor(
    const std::string& run_id, std::optional<int64_t> job) {
  // NULL storage classes are grouped under the empty string, and the largest groups come first.
  // JobCond goes before GROUP BY so that its placeholder stays second.
  std::string sql =
      "SELECT COALESCE(storage_class,'') AS sc, COUNT(*), COALESCE(SUM(size),0) FROM objects "
      "WHERE run_id=?" +
      JobCond(job) + " GROUP BY sc ORDER BY COUNT(*) DESC";
  std::vector<repositories::StorageClassCount> out;
  auto on_row = [&](const sqlite::Stmt& r) {
    // Fields in order are storage class text, row count and byte sum.
    out.push_back({r.Text(0), r.Int(1), r.Int(2)});
    return Error();
  };
  if (Error err = QueryRun(sql, on_row, run_id, job)) return Fail(err);
  return out;
}

Result<std::vector<repositories::StorageClassCount>> SqliteStore::StorageClassCounts(
    const std::string& run_id) {
  return StorageClassesFor(run_id, std::nullopt);
}

Result<std::vector<repositories::StorageClassCount>> SqliteStore::StorageClassCountsByJob(
    const std::string& run_id, int64_t job) {
  return StorageClassesFor(run_id, job);
}

// key is bound twice, once for LOWER(?) and once for key != ?. The result is true only when
// another key in the run differs from it in letter case alone, such as 'Photo.JPG' against
// 'photo.jpg'. SQLite's built-in LOWER folds only ASCII letters.
Result<bool> SqliteStore::HasCaseConflict(const std::string& run_id, const std::string& key) {
  bool found = false;
  Error err = Query(
      "SELECT EXISTS(SELECT 1 FROM objects WHERE run_id=? AND LOWER(key)=LOWER(?) AND key != ?)",
      [&](const sqlite::Stmt& r) {
        found = r.Int(0) != 0;
        return Error();
      },
      run_id, key, key);
  if (err) return Fail(err);
  return found;
}

Result<KeyAnalysisResult> SqliteStore::KeyAnalysisFor(const std::string& run_id,
                                                      std::optional<int64_t> job) {
  // Case conflicts: every row whose lower-cased key is shared by another key.
  std::string conflicts = fmt::format(
      "SELECT COUNT(*), COALESCE(SUM(COALESCE(size,0)),0) FROM objects "
      "WHERE run_id=?{0} AND LOWER(key) IN (SELECT LOWER(key) FROM objects WHERE run_id=?{0} "
      "GROUP BY LOWER(key) HAVING COUNT(DISTINCT key) > 1)",
      JobCond(job));
  KeyAnalysisResult res;
  auto on_conflicts = [&](const sqlite::Stmt& r) {
    res.CaseConflictCount = r.Int(0);
    res.CaseConflictSize = r.Int(1);
    return Error();
  };
  Error err = job ? Query(conflicts, on_conflicts, run_id, *job, run_id, *job)
                  : Query(conflicts, on_conflicts, run_id, run_id);
  if (err) return Fail(err);

  // Portability is judged in C++ by IsKeyPortable, so every row of the run or job is read. Each
  // row whose key is refused adds one to UnsupportedCount and its size to UnsupportedSize, which
  // means a key with several versions counts several times.
  std::string keys = "SELECT key, COALESCE(size, 0) FROM objects WHERE run_id=?" + JobCond(job);
  auto on_key = [&](const sqlite::Stmt& r) {
    if (!IsKeyPortable(r.Text(0))) {
      ++res.UnsupportedCount;
      res.UnsupportedSize += r.Int(1);
    }
    return Error();
  };
  if (Error err2 = QueryRun(keys, on_key, run_id, job)) return Fail(err2);
  return res;
}

Result<KeyAnalysisResult> SqliteStore::KeyAnalysis(const std::string& run_id) {
  return KeyAnalysisFor(run_id, std::nullopt);
}

Result<KeyAnalysisResult> SqliteStore::KeyAnalysisByJob(const std::string& run_id, int64_t job) {
  return KeyAnalysisFor(run_id, job);
}

Result<std::vector<model::RunSummaryRow>> SqliteStore::ListRunSummaries(int limit,
                                                                        const std::string& status) {
  // Correlated subqueries give each run its object count, byte sum and failure count, so a run
  // without objects still appears, with zeros.
  std::string sql =
      "SELECT r.run_id, r.status, r.started_at, r.finished_at, "
      "(SELECT COUNT(*) FROM objects o WHERE o.run_id = r.run_id), "
      "(SELECT COALESCE(SUM(o.size),0) FROM objects o WHERE o.run_id = r.run_id), "
      "(SELECT COUNT(*) FROM objects o WHERE o.run_id = r.run_id AND o.status = 'failed'), "
      "r.last_job_number FROM runs r";
  // The optional WHERE placeholder is appended before the LIMIT one, so the branches below bind
  // the status before the limit. An empty status means no filter.
  if (!status.empty()) sql += " WHERE r.status = ?";
  sql += " ORDER BY r.started_at DESC";
  // A limit of zero or less adds no LIMIT clause at all.
  if (limit > 0) sql += " LIMIT ?";

  std::vector<model::RunSummaryRow> out;
  auto on_row = [&](const sqlite::Stmt& r) -> Error {
    model::RunSummaryRow row;
    row.RunID = r.Text(0);
    row.Status = model::RunStatus(r.Text(1));
    // A time that fails to parse ends the whole listing with its error instead of skipping that
    // run.
    auto started = r.Time(2);
    if (!started) return started.error();
    auto finished = r.Time(3);
    if (!finished) return finished.error();
    row.StartedAt = *started;
    row.FinishedAt = *finished;
    row.ObjectCount = r.Int(4);
    row.TotalBytes = r.Int(5);
    row.FailureCount = r.Int(6);
    row.LastJobNumber = r.Int(7);
    out.push_back(std::move(row));
    return Error();
  };
  Error err;
  if (!status.empty() && limit > 0) {
    err = Query(sql, on_row, status, static_cast<int64_t>(limit));
  } else if (!status.empty()) {
    err = Query(sql, on_row, status);
  } else if (limit > 0) {
    err = Query(sql, on_row, static_cast<int64_t>(limit));
  } else {
    err = Query(sql, on_row);
  }
  if (err) return Fail(err);
  return out;
}

Result<std::vector<RunSummary>> SqliteStore::ListRuns() {
  std::vector<RunSummary> out;
  Error err = Query(
      "SELECT run_id, status, src, dst, started_at, finished_at FROM runs "
      "ORDER BY started_at DESC",
      [&](const sqlite::Stmt& r) -> Error {
        // As in ListRunSummaries, a bad started_at or finished_at fails the whole list.
        auto started = r.Time(4);
        if (!started) return started.error();
        auto finished = r.Time(5);
        if (!finished) return finished.error();
        out.push_back(
            {r.Text(0), model::RunStatus(r.Text(1)), r.Text(2), r.Text(3), *started, *finished});
        return Error();
      });
  if (err) return Fail(err);
  return out;
}

Result<std::vector<ObjectRow>> SqliteStore::ListObjects(const std::string& run_id,
                                                        const std::vector<std::string>& statuses,
                                                        const std::string& storage_class) {
  // Builds its own statement instead of calling Query, because the number of placeholders depends
  // on the filters. NULL-able columns get defaults: a missing version_id reads as 'null' and a
  // missing is_latest as true.
  std::string sql =
      "SELECT key, COALESCE(size,0), COALESCE(etag,''), COALESCE(storage_class,''), status, "
      "COALESCE(error,''), COALESCE(version_id,'null'), COALESCE(is_latest,1), "
      "COALESCE(is_delete_marker,0), mtime, started_at, finished_at, "
      "COALESCE(retention_mode,''), retention_until, COALESCE(legal_hold,'') "
      "FROM objects WHERE run_id=?";
  if (!statuses.empty()) {
    sql += " AND status IN (";
    // Adds one placeholder per status, so two statuses give "IN (?,?)". An empty list adds no
    // status filter.
    for (size_t i = 0; i < statuses.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
  }
  if (!storage_class.empty()) sql += " AND storage_class=?";
  sql += " ORDER BY key";

  auto conn = pool_.Acquire();
  if (!conn) return Fail(conn.error());
  auto stmt = (*conn)->Prepare(sql);
  if (!stmt) return Fail(stmt.error());
  // SQLite placeholders count from 1, bound in the order they were appended: run_id, each status,
  // then the storage class.
  int i = 0;
  stmt->Bind(++i, run_id);
  for (const auto& s : statuses) stmt->Bind(++i, s);
  if (!storage_class.empty()) stmt->Bind(++i, storage_class);

  // A NULL time becomes an empty optional; only a non-NULL value that fails to parse is an error.
  auto opt_time = [&](int col) -> Result<std::optional<Instant>> {
    if (stmt->IsNull(col)) return std::optional<Instant>();
    auto t = stmt->Time(col);
    if (!t) return Fail(t.error());
    return std::optional<Instant>(*t);
  };
  std::vector<ObjectRow> out;
  while (true) {
    auto more = stmt->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    // status is selected without COALESCE, so a NULL status is refused rather than read as empty
    // text.
    if (stmt->IsNull(4)) {
      return Fail(Error::New("scan object row: status is NULL"));
    }
    ObjectRow row;
    row.Key = stmt->Text(0);
    row.Size = stmt->Int(1);
    row.ETag = stmt->Text(2);
    row.StorageClass = stmt->Text(3);
    row.Status = stmt->Text(4);
    row.Error = stmt->Text(5);
    row.VersionID = stmt->Text(6);
    row.IsLatest = stmt->Int(7) != 0;
    row.IsDeleteMarker = stmt->Int(8) != 0;
    // Columns 9, 10, 11 and 13 are the selected time columns, none of them defaulted, so each may
    // be empty. Columns 12 and 14 are text and are read next.
    for (auto [col, field] : {std::pair{9, &row.Mtime}, std::pair{10, &row.StartedAt},
                              std::pair{11, &row.FinishedAt}, std::pair{13, &row.RetainUntil}}) {
      auto t = opt_time(col);
      if (!t) return Fail(t.error());
      *field = *t;
    }
    row.RetentionMode = stmt->Text(12);
    row.LegalHold = stmt->Text(14);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace velkor::state
