/*
 * Checks the Layer2 metric set against a real Registry, reading results back from the exposition
 * text. SetUp registers every collector once. The tests cover per-run stage gauges, request
 * latency buckets, the rule that collectors without series print nothing, and that registration is
 * checked per registry.
 */
#include "transfer/infra/observ/metrics/layer2.hpp"

#include <gtest/gtest.h>

#include "transfer/infra/observ/observ_test_util.hpp"

namespace velkor::metrics {
namespace {

using observ::testing::Samples;

// Builds the exposition key for one run and stage, in the same label order the text uses.
std::string StageSeries(const std::string& run, std::string_view stage) {
  return "velkor_run_stage{run_id=\"" + run + "\",stage=\"" + std::string(stage) + "\"}";
}

class MetricsLayer2Test : public ::testing::Test {
 protected:
  void SetUp() override { l2_.RegisterAll(registry_); }
  Registry registry_;
  Layer2 l2_ = NewLayer2();
};

TEST_F(MetricsLayer2Test, SetStageMarksExactlyOneStage) {
  l2_.Run.SetStage("r1", "planning");
  l2_.Run.SetStage("r1", "transferring");
  auto s = Samples(registry_.Text());
  for (std::string_view stage : Stages) {
    // Setting a stage zeroes the run's previous stage. Every known stage has a series, and only
    // the current one reads 1.
    EXPECT_EQ(s.at(StageSeries("r1", stage)), stage == "transferring" ? 1 : 0) << stage;
  }
}

TEST_F(MetricsLayer2Test, UnknownStageClearsAllAndAddsNoSeries) {
  l2_.Run.SetStage("r1", "completed");
  // A name not in Stages zeroes every stage of the run and creates no series of its own.
  l2_.Run.SetStage("r1", "paused");
  auto s = Samples(registry_.Text());
  for (std::string_view stage : Stages) EXPECT_EQ(s.at(StageSeries("r1", stage)), 0) << stage;
  EXPECT_EQ(s.count(StageSeries("r1", "paused")), 0u);
}

TEST_F(MetricsLayer2Test, StagesOfRunsAreIndependent) {
  l2_.Run.SetStage("r1", "verifying");
  l2_.Run.SetStage("r2", "failed");
  auto s = Samples(registry_.Text());
  EXPECT_EQ(s.at(StageSeries("r1", "verifying")), 1);
  EXPECT_EQ(s.at(StageSeries("r1", "failed")), 0);
  EXPECT_EQ(s.at(StageSeries("r2", "failed")), 1);
  EXPECT_EQ(s.at(StageSeries("r2", "verifying")), 0);
}

TEST_F(MetricsLayer2Test, S3RequestLatencyBuckets) {
  // Buckets are cumulative: 0.2 s counts in every bucket from 0.5 up, and 90 s is above the
  // largest finite bound of 60.
  l2_.Transfer.S3RequestSeconds.With({"r1"}).Observe(0.2);
  l2_.Transfer.S3RequestSeconds.With({"r1"}).Observe(90);
  auto s = Samples(registry_.Text());
  auto bucket = [&](const std::string& le) {
    return s.at("velkor_s3_request_seconds_bucket{run_id=\"r1\",le=\"" + le + "\"}");
  };
  EXPECT_EQ(bucket("0.1"), 0);
  EXPECT_EQ(bucket("0.5"), 1);  // 0.2 s
  EXPECT_EQ(bucket("60"), 1);   // 90 s lands only in +Inf
  EXPECT_EQ(bucket("+Inf"), 2);
  EXPECT_EQ(s.at("velkor_s3_request_seconds_count{run_id=\"r1\"}"), 2);
}

TEST_F(MetricsLayer2Test, OnlyCollectorsWithSeriesAreExposed) {
  // With no series set, nothing is printed, not even HELP or TYPE lines.
  EXPECT_EQ(registry_.Text(), "");
  l2_.Pipeline.PlanCreatedTimestamp.With({"r1"}).Set(1700000000);
  const std::string text = registry_.Text();
  EXPECT_NE(text.find("# HELP velkor_plan_created_timestamp Unix timestamp when the plan was "
                      "created\n# TYPE velkor_plan_created_timestamp gauge\n"),
            std::string::npos);
  EXPECT_EQ(Samples(text).at("velkor_plan_created_timestamp{run_id=\"r1\"}"), 1700000000);
  EXPECT_EQ(text.find("velkor_run_info"), std::string::npos);
}

TEST_F(MetricsLayer2Test, RegisteringTwiceIsRefused) {
  // A second registration into the same registry is refused, but the same collector is accepted by
  // a fresh one.
  EXPECT_TRUE(l2_.Run.Info.Register(registry_));
  Registry other;
  EXPECT_FALSE(l2_.Run.Info.Register(other));
}

}  // namespace
}  // namespace velkor::metrics
