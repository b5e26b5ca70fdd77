// Opening the store: folder creation, file naming, schema, migrations.
#include "transfer/infra/state/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "transfer/infra/state/state_test_util.hpp"

namespace velkor::state {
namespace {

using testing::RawSQL;
using testing::RawValue;
using velkor::testing::TempDir;

std::vector<std::string> Columns(const std::string& path, const std::string& table) {
  std::vector<std::string> cols;
  for (const auto& row : RawSQL(path, "SELECT name FROM pragma_table_info('" + table + "')")) {
    cols.push_back(row[0]);
  }
  return cols;
}

TEST(StoreOpenTest, NewFileInMissingFolderGetsFullSchema) {
  TempDir dir;
  // Two folder levels are missing, so NewState has to create both before opening the file.
  std::string path = (dir.path() / "a" / "b" / "state.db").string();
  auto store = NewState("sqlite", path);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  ASSERT_FALSE((*store)->Close());

  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
  // The whole vector is compared, so a fresh file's columns must come in exactly this order.
  std::vector<std::string> want = {"run_id",
                                   "key",
                                   "version_id",
                                   "is_latest",
                                   "is_delete_marker",
                                   "size",
                                   "etag",
                                   "mtime",
                                   "metadata",
                                   "storage_class",
                                   "status",
                                   "attempt",
                                   "upload_id",
                                   "part_size",
                                   "error",
                                   "started_at",
                                   "finished_at",
                                   "verified",
                                   "dst_version_id",
                                   "job_number",
                                   "overwrite",
                                   "retention_mode",
                                   "retention_until",
                                   "legal_hold"};
  EXPECT_EQ(Columns(path, "objects"), want);
  EXPECT_EQ(Columns(path, "runs"),
            (std::vector<std::string>{"run_id", "src", "dst", "started_at", "finished_at", "status",
                                      "last_job_number"}));
  // Only names starting with idx_ are listed, which leaves out the automatic indexes SQLite builds
  // for primary keys.
  auto indexes = RawSQL(path,
                        "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='objects' "
                        "AND name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::vector<std::string>>{{"idx_objects_job"},
                                                            {"idx_objects_lower_key"},
                                                            {"idx_objects_status"},
                                                            {"idx_objects_upload"}}));
  // WAL mode is kept in the file itself, so it is still reported after the store has closed.
  EXPECT_EQ(RawValue(path, "PRAGMA journal_mode"), "wal");
}

TEST(StoreOpenTest, ReopeningKeepsRowsAndSchema) {
  TempDir dir;
  std::string path = (dir.path() / "state.db").string();
  {
    auto store = NewState("sqlite", path);
    ASSERT_TRUE(store.has_value());
    ASSERT_FALSE((*store)->Start("r1", "s3://a", "/b"));
    ASSERT_FALSE(
        (*store)->UpdateObject("r1", "k", "", model::kStatusPending, {{"size", int64_t{7}}}));
    ASSERT_FALSE((*store)->Close());
  }
  // The whole schema text, joined from sqlite_master, so any table, index or column changed by the
  // reopen would show up.
  std::string schema_before = RawValue(path, "SELECT group_concat(sql, ';') FROM sqlite_master");
  auto store = NewState("sqllite", path);  // the alternative spelling opens the same store
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  EXPECT_EQ(RawValue(path, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before);
  // The row was written with an empty version id and is found under "null", the form in which an
  // empty id is stored.
  auto prev = (*store)->PreviousObject("r1", "k", "null");
  ASSERT_TRUE(prev.has_value());
  ASSERT_TRUE(prev->has_value());
  EXPECT_EQ((*prev)->Size, 7);
  // RunInfo returns an optional inside the result, and both layers must be present.
  auto info = (*store)->RunInfo("r1");
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->Source, "s3://a");
  ASSERT_FALSE((*store)->Close());
}

// Files written before some columns existed, built with the sqlite3 tool.
struct OldSchema {
  // Used as the test name suffix, so it must be a valid identifier.
  const char* name;
  const char* script;
};

// before_versions keys objects by run and key alone and has no version, lock or job columns.
// before_jobs has the version and lock columns but lacks job_number, overwrite and
// runs.last_job_number.
const OldSchema kOldSchemas[] = {
    {"before_versions",
     "CREATE TABLE runs (run_id TEXT PRIMARY KEY, src TEXT, dst TEXT, started_at DATETIME,"
     " finished_at DATETIME, status TEXT);"
     "CREATE TABLE objects (run_id TEXT, key TEXT, size INTEGER, etag TEXT, mtime DATETIME,"
     " metadata TEXT, storage_class TEXT, status TEXT, attempt INTEGER, upload_id TEXT,"
     " part_size INTEGER, error TEXT, started_at DATETIME, finished_at DATETIME, verified TEXT,"
     " PRIMARY KEY (run_id, key));"},
    {"before_jobs",
     "CREATE TABLE runs (run_id TEXT PRIMARY KEY, src TEXT, dst TEXT, started_at DATETIME,"
     " finished_at DATETIME, status TEXT);"
     "CREATE TABLE objects (run_id TEXT, key TEXT, version_id TEXT NOT NULL DEFAULT 'null',"
     " is_latest INTEGER NOT NULL DEFAULT 1, is_delete_marker INTEGER NOT NULL DEFAULT 0,"
     " size INTEGER, etag TEXT, mtime DATETIME, metadata TEXT, storage_class TEXT, status TEXT,"
     " attempt INTEGER, upload_id TEXT, part_size INTEGER, error TEXT, started_at DATETIME,"
     " finished_at DATETIME, verified TEXT, dst_version_id TEXT, retention_mode TEXT,"
     " retention_until DATETIME, legal_hold TEXT, PRIMARY KEY (run_id, key, version_id));"},
};

// One instance runs per old schema.
class StoreMigrationTest : public ::testing::TestWithParam<OldSchema> {};

TEST_P(StoreMigrationTest, OlderFileIsMigratedAndKeepsItsRows) {
  TempDir dir;
  std::string path = (dir.path() / "old.db").string();
  // The rows use only columns that both old schemas share; b.txt has a NULL mtime and a completed
  // status.
  std::string script = std::string(GetParam().script) +
                       "INSERT INTO runs(run_id, src, dst, started_at, status) VALUES"
                       " ('r1','s3://b/p','/dst','2024-05-01 10:00:00+00:00','failed');"
                       "INSERT INTO objects(run_id, key, size, etag, mtime, status, attempt)"
                       " VALUES ('r1','a.txt',10,'e1','2024-04-01 08:00:00.5+00:00','failed',2),"
                       " ('r1','b.txt',20,'e2',NULL,'completed',1);";
  std::ofstream(dir.path() / "old.sql") << script;
  // The script goes through the shell to the sqlite3 command-line tool, so the test needs that
  // tool on the PATH; a nonzero exit fails at once.
  std::string cmd = "sqlite3 '" + path + "' < '" + (dir.path() / "old.sql").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  auto opened = NewState("sqlite", path);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  auto store = *opened;

  // After migration, either old file has the fresh schema's 24 columns.
  EXPECT_EQ(Columns(path, "objects").size(), 24u);
  // Added columns take their defaults on the old rows: version 'null', latest 1, delete marker 0,
  // job 0 and overwrite 0.
  EXPECT_EQ(RawSQL(path,
                   "SELECT key, version_id, is_latest, is_delete_marker, job_number, overwrite "
                   "FROM objects ORDER BY key"),
            (std::vector<std::vector<std::string>>{{"a.txt", "null", "1", "0", "0", "0"},
                                                   {"b.txt", "null", "1", "0", "0", "0"}}));
  // An existing run gets last job number 0.
  EXPECT_EQ(RawValue(path, "SELECT last_job_number FROM runs"), "0");

  // The migrated rows read through the store as if written by it.
  auto prev = store->PreviousObject("r1", "a.txt", "");
  // An empty version id finds the migrated row whose version_id is 'null'.
  ASSERT_TRUE(prev.has_value() && prev->has_value());
  EXPECT_EQ((*prev)->Status, model::kStatusFailed);
  EXPECT_EQ((*prev)->ETag, "e1");
  // 1711958400 is 2024-04-01 08:00:00 UTC, so the half second in the old writer's text is kept.
  EXPECT_EQ((*prev)->ModTime, Instant::FromUnix(1711958400, 500'000'000));
  std::vector<std::string> resumed;
  // Only a.txt, which failed after attempt 2, is offered for resume; completed b.txt is not.
  ASSERT_FALSE(store->ResumeTasks("r1", [&](const repositories::ResumeTask& t) {
    resumed.push_back(t.Key + "/" + t.VersionID + "/" + std::to_string(t.Attempt));
    return Error();
  }));
  EXPECT_EQ(resumed, std::vector<std::string>{"a.txt/null/2"});
  // The first allocation after the migrated 0 returns 1.
  auto job = store->AllocateJobNumber("r1");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(*job, 1);
  ASSERT_FALSE(store->Close());

  // A second open of the migrated file changes nothing.
  std::string schema = RawValue(path, "SELECT group_concat(sql, ';') FROM sqlite_master");
  // A second open of the already migrated file must leave its schema text exactly as it was.
  auto again = NewState("sqlite", path);
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE((*again)->Close());
  EXPECT_EQ(RawValue(path, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

// Each instance is named after its schema, for example the before_jobs suffix.
INSTANTIATE_TEST_SUITE_P(Schemas, StoreMigrationTest, ::testing::ValuesIn(kOldSchemas),
                         [](const auto& info) { return std::string(info.param.name); });

// Case matters ("SQLite" is refused), and the error quotes the given name verbatim, even an empty
// one.
TEST(StoreOpenTest, DriverNameIsCheckedExactly) {
  TempDir dir;
  std::string path = (dir.path() / "state.db").string();
  for (const char* bad : {"SQLite", "", "postgres"}) {
    auto s = NewState(bad, path);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().Text(), std::string("unsupported state backend \"") + bad + "\"");
  }
  // None of the refused names created the database file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StoreOpenTest, ParentThatCannotBeCreatedFailsBeforeAnyFile) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating blocker/sub fails.
  dir.Write("blocker", "a file where a folder should be");
  std::string path = (dir.path() / "blocker" / "sub" / "state.db").string();
  auto s = NewState("sqlite", path);
  ASSERT_FALSE(s.has_value());
  // The error has to name the path part that blocked the creation.
  EXPECT_NE(s.error().Text().find("blocker"), std::string::npos) << s.error().Text();
}

TEST(StoreOpenTest, FileThatIsNotADatabaseIsRefused) {
  TempDir dir;
  // 4096 bytes of 'x' form a file SQLite cannot read as a database, and the store must pass on
  // SQLite's "not a database" text.
  auto path = dir.Write("state.db", std::string(4096, 'x'));
  auto s = NewState("sqlite", path.string());
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("not a database"), std::string::npos) << s.error().Text();
}

// The path is a file name, never a URI: "?" and "#" are part of the name,
// and a relative name beginning with "file:" is a file in the working folder.
TEST(StoreOpenTest, PathIsOpenedExactlyAsGiven) {
  TempDir dir;
  // Read as a URI, "?" would start query parameters and "#" a fragment, and "mode=ro" would look
  // like a parameter. Here each is simply part of the file name.
  for (const char* name : {"we?ird#name.db", "mode=ro?x.db"}) {
    std::string path = (dir.path() / name).string();
    auto s = NewState("sqlite", path);
    ASSERT_TRUE(s.has_value()) << name << ": " << s.error().Text();
    ASSERT_FALSE((*s)->Start("r", "a", "b"));
    ASSERT_FALSE((*s)->Close());
    // Reading the same literal path back shows that the store wrote to exactly that file.
    EXPECT_EQ(RawValue(path, "SELECT run_id FROM runs"), "r") << name;
  }

  std::filesystem::path old_cwd = std::filesystem::current_path();
  // The relative name resolves against the working folder, which is switched to the temp folder
  // only for the open.
  std::filesystem::current_path(dir.path());
  // Read as a URI, this name would open an in-memory database; the check below expects a file with
  // this literal name instead.
  auto s = NewState("sqlite", "file:rel.db?mode=memory");
  // The folder is restored before any assertion, since a failing ASSERT returns from the test and
  // would leave the process in the temp folder.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  ASSERT_FALSE((*s)->Start("r", "a", "b"));
  ASSERT_FALSE((*s)->Close());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:rel.db?mode=memory"));
}

}  // namespace
}  // namespace velkor::state
