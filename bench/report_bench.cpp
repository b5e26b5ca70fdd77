// The report commands over one run of about a million object rows, as a user
// runs them through the command tree: plan list, plan inspect (whole run) and
// plan list objects as a table and with the case-conflict filter. The output
// is counted and dropped.
//
// The database goes to a fresh file in $VELKOR_BENCH_DIR (default: the temp
// folder); it is filled once with raw SQL, which is much faster than one
// UpdateObject per row.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "cmd/root.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::cmd {
namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kCaseTwins = 10'000;  // extra rows whose key differs only by case

// Counts what the report writes and keeps nothing.
class countingBuf : public std::streambuf {
 public:
  int64_t bytes = 0;

 protected:
  int overflow(int c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Creates the database once per process and returns its path.
const std::string& Database() {
  static const std::string path = [] {
    const char* base = std::getenv("VELKOR_BENCH_DIR");
    std::string tmpl =
        ((base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
         "velkor-report-bench-XXXXXX")
            .string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::string file = tmpl + "/state.db";
    auto store = state::NewState("sqlite", file);
    if (!store || (*store)->Start("bench", "s3://src", "/dst") ||
        (*store)->Finish("bench", model::kRunCompleted) || (*store)->Close()) {
      std::abort();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO objects (run_id, key, version_id, size, etag, storage_class, "
                       "status, job_number) VALUES ('bench', ?, 'null', ?, ?, ?, ?, 1)",
                       -1, &st, nullptr);
    static const char* const kStatuses[] = {"completed", "completed", "completed", "completed",
                                            "completed", "completed", "completed", "pending",
                                            "failed",    "glacier"};
    auto insert = [&](const std::string& key, int64_t i) {
      const char* status = kStatuses[i % 10];
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, i % 65536);
      const std::string etag = fmt::format("{:032x}", i);
      sqlite3_bind_text(st, 3, etag.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, i % 10 == 9 ? "GLACIER" : "STANDARD", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 5, status, -1, SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      sqlite3_reset(st);
    };
    for (int64_t i = 0; i < kRows; ++i)
      insert(fmt::format("dir{:03}/file{:07}.dat", i % 1000, i), i);
    for (int64_t i = 0; i < kCaseTwins; ++i) {
      const int64_t twin = i * (kRows / kCaseTwins);
      insert(fmt::format("DIR{:03}/file{:07}.dat", twin % 1000, twin), twin);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return file;
  }();
  return path;
}

void RunReport(benchmark::State& state, platform::cli::Arguments args) {
  args.insert(args.end(), {"--state-path", Database()});
  int64_t bytes = 0;
  for (auto _ : state) {
    countingBuf buf;
    std::ostream out(&buf);
    CommandTree tree;  // flag values stay from one run to the next, so one tree per run
    tree.rootCmd.SetOut(&out);
    if (Error err = tree.Execute(args)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    bytes = buf.bytes;
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_PlanList(benchmark::State& state) { RunReport(state, {"plan", "list"}); }
void BM_PlanInspect(benchmark::State& state) {
  RunReport(state, {"plan", "inspect", "--run-id", "bench"});
}
void BM_PlanListObjectsTable(benchmark::State& state) {
  RunReport(state, {"plan", "list", "objects", "all", "--run-id", "bench"});
}
void BM_PlanListObjectsJSON(benchmark::State& state) {
  RunReport(state, {"plan", "list", "objects", "all", "--run-id", "bench", "--json"});
}
void BM_PlanListObjectsCaseConflict(benchmark::State& state) {
  RunReport(state, {"plan", "list", "objects", "all", "--run-id", "bench", "--case-conflict"});
}

BENCHMARK(BM_PlanList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanInspect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanListObjectsTable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlanListObjectsJSON)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlanListObjectsCaseConflict)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velkor::cmd
