// Runs, job numbers, run lookups and the object-row writes of the store.
#include <set>

#include "platform/quote.hpp"
#include "transfer/domain/model/task.hpp"
#include "transfer/infra/state/sqlite_store.hpp"

namespace velkor::state {

// Built once on first call; C++ runs that initialisation only once even when first calls race. The
// set is allocated and never destroyed, so the returned reference stays valid for calls made while
// other statics are being torn down. With std::less<>, lookups may use any type comparable with
// std::string.
const std::set<std::string, std::less<>>& AllowedObjectColumns() {
  static const auto* cols =
      new std::set<std::string, std::less<>>{"size",           "etag",           "mtime",
                                             "metadata",       "storage_class",  "status",
                                             "attempt",        "error",          "started_at",
                                             "finished_at",    "is_latest",      "is_delete_marker",
                                             "upload_id",      "part_size",      "verified",
                                             "dst_version_id", "retention_mode", "retention_until",
                                             "legal_hold",     "job_number",     "overwrite"};
  return *cols;
}

// ---- runs ----

Error SqliteStore::Start(const std::string& run_id, const std::string& src,
                         const std::string& dst) {
  // Calling Start again for an existing run_id is an upsert. It only resets started_at to now and
  // status to running. src, dst and the other columns keep the values of the first Start.
  return ExecWrite(
      "INSERT INTO runs(run_id, src, dst, started_at, status) VALUES(?,?,?,?,?)\n"
      "\t\tON CONFLICT(run_id) DO UPDATE SET started_at=excluded.started_at, "
      "status=excluded.status",
      run_id, src, dst, Now(), model::kRunRunning.str());
}

// Stamps finished_at with the store clock's Now(), the same clock Start uses for started_at.
Error SqliteStore::Finish(const std::string& run_id, const model::RunStatus& status) {
  return ExecWrite("UPDATE runs SET status=?, finished_at=? WHERE run_id=?", status.str(), Now(),
                   run_id);
}

// Increments the counter and reads it back inside one write transaction, so concurrent callers on
// the same run each get a distinct number. For example, last_job_number 3 becomes 4 and 4 is
// returned.
Result<int64_t> SqliteStore::AllocateJobNumber(const std::string& run_id) {
  int64_t job = 0;
  Error err = pool_.Write([&](sqlite::Conn& conn) -> Error {
    auto up = conn.Prepare("UPDATE runs SET last_job_number = last_job_number + 1 WHERE run_id=?");
    if (!up) return up.error();
    up->BindAll(run_id);
    if (Error e = up->Exec()) return e;
    auto sel = conn.Prepare("SELECT last_job_number FROM runs WHERE run_id=?");
    if (!sel) return sel.error();
    sel->BindAll(run_id);
    auto row = sel->Step();
    if (!row) return row.error();
    // The run has no row, so the UPDATE above changed nothing; this is reported as ErrNoRows
    // instead of a number.
    if (!*row) return sqlite::ErrNoRows();
    job = sel->Int(0);
    return Error();
  });
  if (err) return Fail(err);
  return job;
}

// Reads the counter without advancing it. This is the number the latest AllocateJobNumber
// returned.
Result<int64_t> SqliteStore::LatestJobNumber(const std::string& run_id) {
  return QueryInt("SELECT last_job_number FROM runs WHERE run_id=?", run_id);
}

// An unknown run yields an empty optional with no error. Status, by contrast, fails with
// ErrNoRows.
Result<std::optional<repositories::RunInfoResult>> SqliteStore::RunInfo(const std::string& run_id) {
  std::optional<repositories::RunInfoResult> info;
  Error err = Query(
      "SELECT src, dst, status FROM runs WHERE run_id=?",
      [&](const sqlite::Stmt& row) {
        info = repositories::RunInfoResult{row.Text(0), row.Text(1), model::RunStatus(row.Text(2))};
        return Error();
      },
      run_id);
  if (err) return Fail(err);
  return info;
}

// Picks the pair's run with the newest started_at. Because Start rewrites started_at, a run
// started again counts as the latest.
Result<std::optional<repositories::LatestRunResult>> SqliteStore::LatestRun(
    const std::string& src, const std::string& dst) {
  std::optional<repositories::LatestRunResult> found;
  Error err = Query(
      "SELECT run_id, status FROM runs WHERE src=? AND dst=? ORDER BY started_at DESC LIMIT 1",
      [&](const sqlite::Stmt& row) {
        found = repositories::LatestRunResult{row.Text(0), model::RunStatus(row.Text(1))};
        return Error();
      },
      src, dst);
  if (err) return Fail(err);
  return found;
}

// Like LatestRun but limited to runs whose status is completed. It gives an empty optional when
// the pair has none.
Result<std::optional<std::string>> SqliteStore::LatestCompletedRun(const std::string& src,
                                                                   const std::string& dst) {
  std::optional<std::string> found;
  Error err = Query(
      "SELECT run_id FROM runs WHERE src=? AND dst=? AND status=? ORDER BY started_at DESC "
      "LIMIT 1",
      [&](const sqlite::Stmt& row) {
        found = row.Text(0);
        return Error();
      },
      src, dst, model::kRunCompleted.str());
  if (err) return Fail(err);
  return found;
}

// A failure converting either time column aborts the callback and is returned. A missing run is an
// error here rather than an empty result.
Result<repositories::RunStatusResult> SqliteStore::Status(const std::string& run_id) {
  std::optional<repositories::RunStatusResult> found;
  Error err = Query(
      "SELECT status, started_at, finished_at FROM runs WHERE run_id=?",
      [&](const sqlite::Stmt& row) -> Error {
        auto started = row.Time(1);
        if (!started) return started.error();
        auto finished = row.Time(2);
        if (!finished) return finished.error();
        found = repositories::RunStatusResult{model::RunStatus(row.Text(0)), *started, *finished};
        return Error();
      },
      run_id);
  if (err) return Fail(err);
  if (!found) return Fail(sqlite::ErrNoRows());
  return *found;
}

// ---- object rows ----

Error SqliteStore::DeleteRunObjects(const std::string& run_id) {
  // Removes every object row of the run; the runs row and its job counter stay.
  return ExecWrite("DELETE FROM objects WHERE run_id=?", run_id);
}

// The SQL is built and every field name checked before the write callback runs. A disallowed name
// therefore fails without opening a transaction. Values are only ever bound, never spliced into
// the text. For example, fields {size, error} give INSERT INTO objects(run_id, key, version_id,
// status, size, error) VALUES(?,?,?,?,?,?) ... SET
// status=excluded.status,size=excluded.size,error=excluded.error, with columns in the map's
// iteration order.
Error SqliteStore::UpdateObject(const std::string& run_id, const std::string& key,
                                const std::string& version_id, const model::TaskStatus& status,
                                const model::Fields& fields) {
  // One upsert: a new row gets the status and the fields as its values, an
  // existing one has exactly these columns set.
  std::string columns = "run_id, key, version_id, status";
  std::string values = "?,?,?,?";
  std::string assignments = "status=excluded.status";
  for (const auto& [name, value] : fields) {
    auto allowed = AllowedObjectColumns().find(name);
    if (allowed == AllowedObjectColumns().end()) {
      return Error::New("disallowed column name in UpdateObject fields: " + Quote(name));
    }
    // Skipping it here keeps the status column from appearing twice. The field's value is instead
    // bound to the fourth placeholder below.
    if (name == "status") continue;  // a "status" field overrides the status below
    // Uses the set's own spelling, so the column text in the SQL always comes from the fixed list.
    columns += ", " + *allowed;
    values += ",?";
    assignments += "," + *allowed + "=excluded." + *allowed;
  }
  const std::string sql = "INSERT INTO objects(" + columns + ") VALUES(" + values +
                          ") ON CONFLICT(run_id, key, version_id) DO UPDATE SET " + assignments;
  // The row is keyed by the normalised version id; PreviousObject looks rows up through the same
  // normalisation.
  const std::string vid = model::NormalizeVersionID(version_id);

  return pool_.Write([&](sqlite::Conn& conn) -> Error {
    auto up = conn.Prepare(sql);
    if (!up) return up.error();
    int i = 0;
    up->Bind(++i, run_id);
    up->Bind(++i, key);
    up->Bind(++i, vid);
    // Binds to placeholder 4, matching the fixed "status" column in the column list.
    auto status_field = fields.find("status");
    if (status_field != fields.end()) {
      up->Bind(++i, status_field->second);
    } else {
      up->Bind(++i, status.str());
    }
    // This second pass over the same unmodified map visits names in the same order as the loop
    // that built the SQL. Each value therefore lands on its own column's placeholder.
    for (const auto& [name, value] : fields) {
      if (name != "status") up->Bind(++i, value);
    }
    return up->Exec();
  });
}

// Only updates a row that already exists; with no matching row nothing is stored.
Error SqliteStore::SaveUploadState(const std::string& run_id, const std::string& key,
                                   const std::string& version_id, const std::string& upload_id,
                                   int64_t part_size) {
  return ExecWrite(
      "UPDATE objects SET upload_id=?, part_size=? WHERE run_id=? AND key=? AND version_id=?",
      upload_id, part_size, run_id, key, version_id);
}

// Gives an empty optional both when the row is missing and when upload_id is NULL. part_size is
// only read alongside a non-NULL upload_id.
Result<std::optional<model::UploadState>> SqliteStore::LoadUploadState(
    const std::string& run_id, const std::string& key, const std::string& version_id) {
  std::optional<model::UploadState> found;
  Error err = Query(
      "SELECT upload_id, part_size FROM objects WHERE run_id=? AND key=? AND version_id=?",
      [&](const sqlite::Stmt& row) {
        if (!row.IsNull(0)) found = model::UploadState{row.Text(0), row.Int(1)};
        return Error();
      },
      run_id, key, version_id);
  if (err) return Fail(err);
  return found;
}

// A NULL size reads as 0 and a NULL etag as "", via COALESCE. A failure converting mtime fails the
// whole lookup.
Result<std::optional<repositories::PreviousObject>> SqliteStore::PreviousObject(
    const std::string& run_id, const std::string& key, const std::string& version_id) {
  std::optional<repositories::PreviousObject> found;
  Error err = Query(
      "SELECT status, COALESCE(size,0), COALESCE(etag,''), mtime FROM objects "
      "WHERE run_id=? AND key=? AND version_id=?",
      [&](const sqlite::Stmt& row) -> Error {
        auto mtime = row.Time(3);
        if (!mtime) return mtime.error();
        found = repositories::PreviousObject{model::TaskStatus(row.Text(0)), row.Int(1),
                                             row.Text(2), *mtime};
        return Error();
      },
      run_id, key, model::NormalizeVersionID(version_id));
  if (err) return Fail(err);
  return found;
}

}  // namespace velkor::state
