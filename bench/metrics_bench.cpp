// The metrics adapter's per-object calls, as the workers make them, from one
// and from several threads at once; beside the Prometheus library's own child
// lookup, which the adapter's collectors avoid on a hit.
#include <benchmark/benchmark.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>

#include "transfer/infra/observ/metrics.hpp"

namespace {

using velkor::observ::Metrics;
using velkor::observ::NewMetrics;
using velkor::ports::Labels;

Metrics& Shared() {
  static auto m = NewMetrics(nullptr);
  return *m;
}

void BM_IncCounterBytes(benchmark::State& state) {
  const Labels labels = {{"dir", "write"}, {"value", "1048576"}};
  for (auto _ : state) Shared().IncCounter("bytes", labels);
}
BENCHMARK(BM_IncCounterBytes)->Threads(1)->Threads(4)->Threads(8);

void BM_IncCounterRunTransferBytes(benchmark::State& state) {
  const Labels labels = {
      {"run_id", "run-1734300000000000000"}, {"dir", "write"}, {"value", "4096"}};
  for (auto _ : state) Shared().IncCounter("run_transfer_bytes", labels);
}
BENCHMARK(BM_IncCounterRunTransferBytes)->Threads(1)->Threads(4)->Threads(8);

// The label map built per call, as callers do.
void BM_IncCounterObjectsWithFreshLabels(benchmark::State& state) {
  for (auto _ : state) Shared().IncCounter("objects", {{"status", "completed"}});
}
BENCHMARK(BM_IncCounterObjectsWithFreshLabels)->Threads(1)->Threads(8);

void BM_SetGaugeDoneObjects(benchmark::State& state) {
  const Labels none;
  double v = 0;
  for (auto _ : state) Shared().SetGauge("done_objects", ++v, none);
}
BENCHMARK(BM_SetGaugeDoneObjects)->Threads(1)->Threads(8);

// One of the last names in the dispatch chain.
void BM_SetGaugePlanCreated(benchmark::State& state) {
  const Labels labels = {{"run_id", "run-1734300000000000000"}};
  for (auto _ : state) Shared().SetGauge("plan_created_timestamp", 1.7e9, labels);
}
BENCHMARK(BM_SetGaugePlanCreated)->Threads(1)->Threads(8);

void BM_ObserveS3Request(benchmark::State& state) {
  const Labels labels = {{"run_id", "run-1734300000000000000"}};
  for (auto _ : state) Shared().ObserveHistogram("s3_request_duration", 0.2, labels);
}
BENCHMARK(BM_ObserveS3Request)->Threads(1)->Threads(4)->Threads(8);

void BM_IncCounterUnknownName(benchmark::State& state) {
  const Labels none;
  for (auto _ : state) Shared().IncCounter("no_such_metric", none);
}
BENCHMARK(BM_IncCounterUnknownName);

// The library's Family::Add, which builds a child (here a histogram with its
// buckets) on every call before it finds the existing one.
void BM_LibraryFamilyAddHistogram(benchmark::State& state) {
  static prometheus::Family<prometheus::Histogram> family("bench_h", "h", {});
  const prometheus::Labels labels = {{"run_id", "run-1734300000000000000"}};
  const prometheus::Histogram::BucketBoundaries buckets = {0.01, 0.1, 0.5, 1, 5, 10, 30, 60};
  for (auto _ : state) family.Add(labels, buckets).Observe(0.2);
}
BENCHMARK(BM_LibraryFamilyAddHistogram)->Threads(1)->Threads(4)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
