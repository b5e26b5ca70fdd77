/*
 * Opens the state store, keeps its SQLite file's schema current, checks keys for portability and
 * turns the report records into JSON. NewState checks the driver name and hands off to
 * SqliteStore::Open. Open creates any missing parent folders, makes the path absolute, builds the
 * store and runs Migrate through the pool's writer; if migration fails, it closes the store before
 * returning the error. Migrate creates the tables, adds each column that older files lack, adds
 * the job index and prepares the baseline query. The to_json overloads write fields in a fixed
 * order and leave out empty text and unset optional times.
 */
#include "transfer/infra/state/store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/quote.hpp"
#include "transfer/infra/state/sqlite_store.hpp"

namespace velkor::state {

namespace {

// The tables as a new file gets them; the last three object columns come from
// the migrations, so every file reaches the same set the same way.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS runs (\n"
    "  run_id TEXT PRIMARY KEY,\n"
    "  src TEXT,\n"
    "  dst TEXT,\n"
    "  started_at DATETIME,\n"
    "  finished_at DATETIME,\n"
    "  status TEXT,\n"
    "  last_job_number INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS objects (\n"
    "  run_id TEXT,\n"
    "  key TEXT,\n"
    "  version_id TEXT NOT NULL DEFAULT 'null',\n"
    "  is_latest INTEGER NOT NULL DEFAULT 1,\n"
    "  is_delete_marker INTEGER NOT NULL DEFAULT 0,\n"
    "  size INTEGER,\n"
    "  etag TEXT,\n"
    "  mtime DATETIME,\n"
    "  metadata TEXT,\n"
    "  storage_class TEXT,\n"
    "  status TEXT,\n"
    "  attempt INTEGER,\n"
    "  upload_id TEXT,\n"
    "  part_size INTEGER,\n"
    "  error TEXT,\n"
    "  started_at DATETIME,\n"
    "  finished_at DATETIME,\n"
    "  verified TEXT,\n"
    "  dst_version_id TEXT,\n"
    "  job_number INTEGER NOT NULL DEFAULT 0,\n"
    "  overwrite INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (run_id, key, version_id)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_objects_status ON objects (run_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_objects_upload ON objects (run_id, upload_id)",
    "CREATE INDEX IF NOT EXISTS idx_objects_lower_key ON objects (run_id, LOWER(key))",
};

// Each adds a column that older files lack; "duplicate column" means the file
// has it already. There is no schema version: the set of columns is it.
constexpr const char* kMigrations[] = {
    "ALTER TABLE objects ADD COLUMN version_id TEXT NOT NULL DEFAULT 'null'",
    "ALTER TABLE objects ADD COLUMN is_latest INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE objects ADD COLUMN is_delete_marker INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE objects ADD COLUMN dst_version_id TEXT",
    "ALTER TABLE objects ADD COLUMN retention_mode TEXT",
    "ALTER TABLE objects ADD COLUMN retention_until DATETIME",
    "ALTER TABLE objects ADD COLUMN legal_hold TEXT",
    "ALTER TABLE objects ADD COLUMN job_number INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE objects ADD COLUMN overwrite INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE runs ADD COLUMN last_job_number INTEGER NOT NULL DEFAULT 0",
};

// Created after the migrations because an older file has no job_number column until they have run.
constexpr const char* kJobIndex =
    "CREATE INDEX IF NOT EXISTS idx_objects_job ON objects (run_id, job_number)";

// Creates every missing folder above `path` with mode 0755.
Error MakeParentDirs(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return Error();
  std::filesystem::path cur;
  // Walks the path one component at a time, so "a/b/c.db" tries mkdir on "a" and then on "a/b". A
  // folder that already exists is passed over. A file that is not a folder at one of those names
  // fails with the EEXIST message.
  for (const auto& part : parent) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    // errno is saved before is_directory runs, since that call may overwrite it.
    int e = errno;
    std::error_code ec;
    if (e == EEXIST && std::filesystem::is_directory(cur, ec)) continue;
    return Error::New(fmt::format("mkdir {}: {}", cur.string(), std::strerror(e)));
  }
  return Error();
}

}  // namespace

Result<std::shared_ptr<Store>> NewState(const std::string& driver, const std::string& path,
                                        Clock clock) {
  // Both spellings of the driver name open the same SQLite store.
  if (driver != "sqlite" && driver != "sqllite") {
    return Fail(Error::New("unsupported state backend " + Quote(driver)));
  }
  auto store = SqliteStore::Open(path, std::move(clock));
  if (!store) return Fail(store.error());
  return std::shared_ptr<Store>(std::move(*store));
}

Result<std::shared_ptr<SqliteStore>> SqliteStore::Open(const std::string& path, Clock clock) {
  if (Error err = MakeParentDirs(path)) return Fail(err);
  // A null clock falls back to SystemClock.
  if (!clock) clock = SystemClock();
  // Connections open lazily; an absolute name keeps them all on one file
  // should the working folder change meanwhile.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return Fail(Error::New(fmt::format("resolve {}: {}", path, ec.message())));
  auto store = std::make_shared<SqliteStore>(abs.string(), std::move(clock));
  // Close releases whatever the pool opened during the failed migration. Its own error is dropped
  // in favour of the migration's.
  if (Error err = store->Migrate()) {
    (void)store->Close();
    return Fail(err);
  }
  return store;
}

Error SqliteStore::Migrate() {
  return pool_.Write([](sqlite::Conn& conn) -> Error {
    // Every schema statement uses IF NOT EXISTS, so on an existing file these do nothing for what
    // is already there.
    for (const char* sql : kSchema) {
      if (Error err = conn.ExecScript(sql)) return err;
    }
    // On a new file most of these fail with "duplicate column", because kSchema already created
    // those columns. Such a failure is passed over, and any other error ends the migration.
    for (const char* sql : kMigrations) {
      Error err = conn.ExecScript(sql);
      if (err && err.Text().find("duplicate column") == std::string::npos) return err;
    }
    if (Error err = conn.ExecScript(kJobIndex)) return err;
    // The baseline query is checked here so that a file it cannot run on is
    // refused at open rather than in the middle of planning.
    auto stmt = conn.Prepare(
        "SELECT status, COALESCE(size,0), COALESCE(etag,''), mtime FROM objects "
        "WHERE run_id=? AND key=? AND version_id=?");
    if (!stmt) return stmt.error();
    return Error();
  });
}

Error SqliteStore::Close() { return pool_.Close(); }

Instant SqliteStore::Now() const { return clock_(); }

// Refuses bytes below 32 and the seven listed characters, so 'a:b' is refused while 'a/b', a
// backslash and byte 127 all pass. An empty key is portable.
bool IsKeyPortable(const std::string& key) {
  // Every refused character is ASCII, and in UTF-8 (valid or not) an ASCII
  // byte always stands for itself, so a byte scan is exact.
  for (unsigned char c : key) {
    if (c < 32) return false;
    switch (c) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

// ---- JSON of the report records ----

namespace {

// An unset time leaves the field out instead of writing null.
void PutTime(nlohmann::ordered_json& j, const char* key, const std::optional<Instant>& t) {
  if (t) j[key] = t->RFC3339Nano();
}
void PutText(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

nlohmann::ordered_json IssueJSON(const IssueDetail& d) {
  return {{"count", d.Count}, {"size", d.Size}, {"percent", d.Percent}};
}

}  // namespace

// started_at is left out when empty; every other field is always written.
void to_json(nlohmann::ordered_json& j, const RunSummaryDTO& v) {
  j = nlohmann::ordered_json::object();
  j["run_id"] = v.RunID;
  j["status"] = v.Status;
  j["date"] = v.Date;
  PutText(j, "started_at", v.StartedAt);
  j["objects"] = v.Objects;
  j["bytes"] = v.Bytes;
  j["duration_seconds"] = v.DurationSecs;
  j["failures"] = v.Failures;
  j["last_job"] = v.LastJob;
}

// storage_classes, version_history, object_lock and issues appear only when set or non-empty.
// issues is written as an empty object when neither of its parts is set.
void to_json(nlohmann::ordered_json& j, const PlanInspectDTO& v) {
  j = nlohmann::ordered_json::object();
  j["run_id"] = v.RunID;
  j["status"] = v.Status;
  j["started_at"] = v.StartedAt.RFC3339Nano();
  PutTime(j, "finished_at", v.FinishedAt);
  const auto& o = v.Objects;
  j["objects"] = {{"total", o.Total},         {"pending", o.Pending}, {"running", o.Running},
                  {"succeeded", o.Succeeded}, {"skipped", o.Skipped}, {"failed", o.Failed},
                  {"excluded", o.Excluded}};
  const auto& d = v.Data;
  j["data"] = {{"transferred", d.Transferred},
               {"left", d.Left},
               {"total", d.Total},
               {"excluded", d.Excluded}};
  if (!v.StorageClasses.empty()) {
    auto& arr = j["storage_classes"] = nlohmann::ordered_json::array();
    for (const auto& sc : v.StorageClasses) {
      nlohmann::ordered_json e = nlohmann::ordered_json::object();
      PutText(e, "storage_class", sc.StorageClass);
      e["percent"] = sc.Percent;
      e["count"] = sc.Count;
      e["total_size"] = sc.TotalSize;
      arr.push_back(std::move(e));
    }
  }
  if (const auto& h = v.VersionHistory) {
    j["version_history"] = {{"complete_history", h->CompleteHistory},
                            {"partial_history", h->PartialHistory},
                            {"fully_skipped", h->FullySkipped}};
  }
  if (const auto& l = v.ObjectLock) {
    j["object_lock"] = {{"retention_governance", l->RetentionGovernance},
                        {"retention_compliance", l->RetentionCompliance},
                        {"legal_hold_on", l->LegalHoldOn},
                        {"no_lock_settings", l->NoLockSettings}};
  }
  if (const auto& i = v.Issues) {
    auto& issues = j["issues"] = nlohmann::ordered_json::object();
    if (i->CaseConflicts) issues["case_conflicts"] = IssueJSON(*i->CaseConflicts);
    if (i->Unsupported) issues["unsupported"] = IssueJSON(*i->Unsupported);
  }
}

// storage_class and status are always written, even when empty. is_delete_marker appears only when
// it is true.
void to_json(nlohmann::ordered_json& j, const ObjectRowDTO& v) {
  j = nlohmann::ordered_json::object();
  j["key"] = v.Key;
  j["size"] = v.Size;
  PutText(j, "etag", v.ETag);
  j["storage_class"] = v.StorageClass;
  j["status"] = v.Status;
  PutText(j, "error", v.Error);
  PutText(j, "version_id", v.VersionID);
  j["is_latest"] = v.IsLatest;
  if (v.IsDeleteMarker) j["is_delete_marker"] = true;
  PutTime(j, "mtime", v.Mtime);
  PutTime(j, "started_at", v.StartedAt);
  PutTime(j, "finished_at", v.FinishedAt);
  PutText(j, "retention_mode", v.RetentionMode);
  PutTime(j, "retain_until", v.RetainUntil);
  PutText(j, "legal_hold", v.LegalHold);
}

}  // namespace velkor::state
