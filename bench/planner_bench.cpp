// Plans N listed objects from a source that makes its headers on the fly into
// a store that counts writes and keeps nothing, so the peak memory shows what
// the planning pipeline itself holds.
//
//   bench_planner --benchmark_filter='BM_PlanFullSync/1000000/8'
//
// Reports objects classified and recorded per second and the process's peak
// resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>

#include "support/fakes.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/value/compare_policy.hpp"

namespace velkor {
namespace {

// Generates `n` headers in key order as the listing asks for them.
class LazySource : public testing::FakeSource {
 public:
  explicit LazySource(int64_t n) : n_(n) {}
  Error List(const Context& ctx, const ports::ListInput& in,
             Chan<ports::ObjectHeader>& out) override {
    for (int64_t i = 0; i < n_; ++i) {
      ports::ObjectHeader h;
      h.Key = fmt::format("data/{:03}/object-{:09}.bin", i % 1000, i);
      h.Size = 1024 + i % 4096;
      h.ETag = fmt::format("{:032x}", i);
      h.ModTime = Instant::FromUnix(1'600'000'000 + i);
      h.StorageClass = "STANDARD";
      h.IsLatest = true;
      if (in.RPSWait) {
        if (Error err = in.RPSWait()) return err;
      }
      if (!out.Send(ctx, std::move(h))) return ctx.Err();
    }
    return Error();
  }

 private:
  const int64_t n_;
};

// An empty destination that answers without locking.
class EmptySink : public testing::FakeSink {
 public:
  bool IsKeySupported(const std::string&) override { return true; }
  Result<std::optional<ports::ObjectHeader>> Stat(const Context&, const std::string&) override {
    return std::optional<ports::ObjectHeader>();
  }
};

// Counts row writes and keeps nothing.
class CountingStore : public testing::FakeTaskRepository {
 public:
  Error UpdateObject(const std::string&, const std::string&, const std::string&,
                     const model::TaskStatus&, const model::Fields&) override {
    writes_.fetch_add(1, std::memory_order_relaxed);
    return Error();
  }
  Result<bool> HasCaseConflict(const std::string&, const std::string&) override { return false; }
  int64_t Writes() const { return writes_.load(); }

 private:
  std::atomic<int64_t> writes_{0};
};

class NullObservability : public ports::ObservabilityPort {
 public:
  void IncCounter(const std::string&, const ports::Labels&) override {}
  Error LogEvent(const std::string&, const ports::Payload&) override { return Error(); }
  void ObserveHistogram(const std::string&, double, const ports::Labels&) override {}
  void SetGauge(const std::string&, double, const ports::Labels&) override {}
};

double PeakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_PlanFullSync(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto policy = value::NewPolicyComparator("size,etag", {});
  int64_t recorded = 0;
  for (auto _ : state) {
    auto store = std::make_shared<CountingStore>();
    planner::PlanFullSyncInput in;
    in.RunID = "run-bench";
    in.Policy = *policy;
    in.Source = std::make_shared<LazySource>(n);
    in.Sink = std::make_shared<EmptySink>();
    in.Tasks = store;
    in.Observ = std::make_shared<NullObservability>();
    in.Progress = progression::NewTracker(Instant::Now());
    in.PlanParallel = static_cast<int>(state.range(1));
    in.UnsupportedKeyAction = "skip";
    in.JobNumber = 1;
    if (Error err = planner::FullSyncService().PlanFullSync(Context::Background(), in)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    recorded += store->Writes();
  }
  if (recorded != n * static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("not every object was recorded");
  }
  state.SetItemsProcessed(recorded);
  state.counters["peak_rss_mb"] = PeakRssMB();
}

BENCHMARK(BM_PlanFullSync)
    ->ArgsProduct({{100'000, 1'000'000}, {1, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
