// Object-row status changes per second on this machine's disk, as the workers
// write them: one UpdateObject per change, which returns once its change is
// committed (concurrent changes share a commit). Run with 1, 8 and 32 writer
// threads.
//
// Rows go to a fresh file in $VELKOR_BENCH_DIR (default: the temp folder).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "transfer/infra/state/store.hpp"

namespace velkor::state {
namespace {

std::filesystem::path FreshDir() {
  const char* base = std::getenv("VELKOR_BENCH_DIR");
  std::string tmpl =
      ((base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
       "velkor-bench-XXXXXX")
          .string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// The worker's three changes of one object: running, completed, and the
// queue's re-pending before it, each with the columns they set.
const model::TaskStatus kCycle[] = {model::kStatusPending, model::kStatusRunning,
                                    model::kStatusCompleted};

std::shared_ptr<Store> g_store;
std::filesystem::path g_dir;
// Objects are handed out in key order, as the saved-plan queue feeds them to
// the workers, so concurrent writers work on neighbouring rows.
std::atomic<int64_t> g_next_object{0};

void BM_UpdateObject(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = FreshDir();
    g_next_object = 0;
    auto s = NewState("sqlite", (g_dir / "state.db").string());
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    g_store = *s;
  }
  const Instant now = Instant::Now();
  int64_t i = 0;
  int64_t errors = 0;
  std::string key;
  for (auto _ : state) {
    const model::TaskStatus& status = kCycle[i % 3];
    if (i % 3 == 0) key = fmt::format("dir/sub/file-{:08}.bin", g_next_object++);
    model::Fields fields{{"attempt", int64_t{1}}, {"started_at", now}};
    if (status == model::kStatusCompleted) {
      fields = {{"finished_at", now}, {"error", std::string()}, {"size", int64_t{4096}}};
    }
    if (Error err = g_store->UpdateObject("run-bench", key, "", status, fields)) ++errors;
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["errors"] = static_cast<double>(errors);
  if (state.thread_index() == 0) {
    (void)g_store->Close();
    g_store.reset();
    std::filesystem::remove_all(g_dir);
  }
}
BENCHMARK(BM_UpdateObject)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

// The same writes on one plain connection per thread, without the in-process
// write guard and without group commit: writers meet only at SQLite's lock
// and its sleeping busy handler. Shown for comparison.
void BM_RawConnectionPerThread(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = FreshDir();
    g_next_object = 0;
    auto s = NewState("sqlite", (g_dir / "state.db").string());  // schema
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    (void)(*s)->Close();
  }
  // The barrier of the loop start orders the schema before every open below.
  sqlite3* db = nullptr;
  std::string key;
  int64_t i = 0;
  int64_t errors = 0;
  for (auto _ : state) {
    if (db == nullptr) {
      sqlite3_open_v2((g_dir / "state.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_busy_timeout(db, 10'000);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                   nullptr);
    }
    if (i % 3 == 0) key = fmt::format("dir/sub/file-{:08}.bin", g_next_object++);
    std::string sql = fmt::format(
        "BEGIN IMMEDIATE; INSERT OR IGNORE INTO objects(run_id, key, version_id, status) "
        "VALUES('run-bench','{0}','null','{1}'); UPDATE objects SET status='{1}',attempt=1 "
        "WHERE run_id='run-bench' AND key='{0}' AND version_id='null'; COMMIT;",
        key, kCycle[i % 3].str());
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      ++errors;
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    ++i;
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
  state.counters["errors"] = static_cast<double>(errors);
  if (state.thread_index() == 0) std::filesystem::remove_all(g_dir);
}
BENCHMARK(BM_RawConnectionPerThread)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace velkor::state
