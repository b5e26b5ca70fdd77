/*
 * Checks the metrics Registry and its collector types through their exposition text. Names must be
 * unique per registry, even across kinds. Output is sorted by metric name and then by label
 * values, and label values are escaped. Each distinct tuple of label values is one series, created
 * once even under concurrent first use. The process collector reports this process's CPU, file and
 * memory figures and its start time.
 */
#include "transfer/infra/observ/metrics/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/time.hpp"
#include "transfer/infra/observ/metrics/process_collector.hpp"
#include "transfer/infra/observ/observ_test_util.hpp"

namespace velkor::metrics {
namespace {

using observ::testing::Samples;

TEST(MetricsRegistryTest, DuplicateNamesAreRefused) {
  Registry r;
  GaugeVec a("velkor_x", "x", {"k"});
  CounterVec b("velkor_x", "other kind, same name", {});
  ASSERT_FALSE(a.Register(r));
  Error err = b.Register(r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "duplicate metrics collector registration attempted: \"velkor_x\"");
  // A second ProcessCollector is refused because its metric names are already taken.
  EXPECT_FALSE(ProcessCollector().Register(r));
  EXPECT_TRUE(ProcessCollector().Register(r));
}

TEST(MetricsRegistryTest, ExpositionIsSortedAndEscaped) {
  Registry r;
  GaugeVec z("velkor_z", "z", {"k"});
  CounterVec a("velkor_a", "a", {"k"});
  ASSERT_FALSE(z.Register(r));
  ASSERT_FALSE(a.Register(r));
  z.With({"b"}).Set(2);
  z.With({"a\"\n\\"}).Set(1);
  a.With({"x"}).Increment(3);
  const std::string text = r.Text();
  EXPECT_LT(text.find("velkor_a"), text.find("velkor_z"));
  EXPECT_LT(text.find("velkor_z{k=\"a"), text.find("velkor_z{k=\"b\"}"));
  auto s = Samples(text);
  EXPECT_EQ(s.at("velkor_z{k=\"a\\\"\\n\\\\\"}"), 1);
  EXPECT_EQ(s.at("velkor_a{k=\"x\"}"), 3);
}

// Label values that only differ in where one ends and the next begins are
// different series.
TEST(MetricsRegistryTest, LabelValuesDoNotRunTogether) {
  Registry r;
  CounterVec c("velkor_c", "c", {"a", "b"});
  ASSERT_FALSE(c.Register(r));
  // Joining the values would make "abc" in both calls, so keeping them apart proves the series key
  // respects value boundaries.
  c.With({"ab", "c"}).Increment();
  c.With({"a", "bc"}).Increment(2);
  EXPECT_NE(&c.With({"ab", "c"}), &c.With({"a", "bc"}));
  auto s = Samples(r.Text());
  EXPECT_EQ(s.at("velkor_c{a=\"ab\",b=\"c\"}"), 1);
  EXPECT_EQ(s.at("velkor_c{a=\"a\",b=\"bc\"}"), 2);
}

TEST(MetricsRegistryTest, ConcurrentFirstUseMakesOneSeries) {
  Registry r;
  CounterVec c("velkor_c", "c", {"k"});
  ASSERT_FALSE(c.Register(r));
  constexpr int kThreads = 8, kPer = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&c, t] {
      for (int i = 0; i < kPer; ++i) {
        c.With({"shared"}).Increment();
        // t % 2 splits the threads across two keys, so the total is 3 series no matter how the
        // threads interleave.
        c.With({"own-" + std::to_string(t % 2)}).Increment();
      }
    });
  }
  for (auto& t : ts) t.join();
  auto s = Samples(r.Text());
  EXPECT_EQ(s.at("velkor_c{k=\"shared\"}"), kThreads * kPer);
  EXPECT_EQ(s.at("velkor_c{k=\"own-0\"}") + s.at("velkor_c{k=\"own-1\"}"), kThreads * kPer);
  EXPECT_EQ(s.size(), 3u);
}

TEST(MetricsRegistryTest, ProcessCollectorReadsThisProcess) {
  Registry r;
  ASSERT_FALSE(ProcessCollector().Register(r));
  auto s = Samples(r.Text());
  for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                           "process_virtual_memory_bytes", "process_virtual_memory_max_bytes",
                           "process_resident_memory_bytes", "process_start_time_seconds"}) {
    ASSERT_TRUE(s.contains(name)) << name;
    EXPECT_GT(s.at(name), 0) << name;
  }
  // The open descriptor count is at most the limit, and the start time must fall within the last
  // hour, with 1 s allowed for clock rounding.
  EXPECT_GE(s.at("process_max_fds"), s.at("process_open_fds"));
  const double now = static_cast<double>(Instant::Now().Unix());
  EXPECT_LE(s.at("process_start_time_seconds"), now + 1);
  EXPECT_GT(s.at("process_start_time_seconds"), now - 3600);
}

}  // namespace
}  // namespace velkor::metrics
