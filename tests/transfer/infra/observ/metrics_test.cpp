/*
 * Tests the metrics adapter built by NewMetrics. Each test drives one fresh adapter through
 * IncCounter, SetGauge, ObserveHistogram or LogEvent. It then checks the result in one of two
 * ways: by parsing the registry's text exposition with Samples into a series-to-value map, or
 * through the status getters (ReadRetries, VerifyMatched and the others), which read figures fed
 * by those same calls. The tests cover how names and labels map to series, how amounts are parsed,
 * lossless concurrent updates, logger forwarding and a death test on duplicate registration.
 */
#include "transfer/infra/observ/metrics.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transfer/infra/observ/observ_test_util.hpp"

namespace velkor::observ {
namespace {

using testing::RecordingLogger;
using testing::Samples;

// Members initialise in declaration order, so logger_ exists before m_ is built from it; swapping
// the two fields would hand NewMetrics an empty pointer.
class MetricsAdapterTest : public ::testing::Test {
 protected:
  // Each call renders the registry afresh, so the map reflects every call made on m_ up to that
  // point.
  std::map<std::string, double> Scrape() { return Samples(m_->Registry().Text()); }
  // The value of a series, or -1 when it does not exist.
  double At(const std::string& series) {
    auto s = Scrape();
    auto it = s.find(series);
    // The -1 lets a test tell a series that exists with value 0 apart from a series that is
    // absent; the histogram test clamps it back to 0 with std::max.
    return it == s.end() ? -1 : it->second;
  }
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<Metrics> m_ = NewMetrics(logger_);
};

TEST_F(MetricsAdapterTest, FreshAdapterExposesPrecreatedSeries) {
  auto s = Scrape();
  // Ten fixed series here, plus seven states times two families in the loop below, gives 24 series
  // that must exist at zero before any call.
  std::vector<std::string> zero = {
      "velkor_retries_total{dir=\"read\"}",
      "velkor_retries_total{dir=\"write\"}",
      "velkor_multipart_sessions_total{action=\"created\"}",
      "velkor_multipart_sessions_total{action=\"resumed\"}",
      "velkor_multipart_sessions_total{action=\"aborted\"}",
      "velkor_verify_total{result=\"matched\"}",
      "velkor_verify_total{result=\"mismatched\"}",
      "velkor_verify_total{result=\"error\"}",
      "velkor_eta_seconds",
      "velkor_task_attempts_count",
  };
  for (const char* state :
       {"total", "done", "failed", "skipped", "pending", "running", "excluded"}) {
    zero.push_back(std::string("velkor_objects{state=\"") + state + "\"}");
    zero.push_back(std::string("velkor_bytes{state=\"") + state + "\"}");
  }
  for (const auto& series : zero) {
    // ASSERT rather than EXPECT, because the s.at on the next line would throw for a missing
    // series.
    ASSERT_TRUE(s.contains(series)) << series;
    EXPECT_EQ(s.at(series), 0) << series;
  }
  // Only the presence of the process collector is checked, since its value changes from run to
  // run.
  EXPECT_TRUE(s.contains("process_resident_memory_bytes"));
  // Labelled collectors without a series yet are not listed.
  EXPECT_EQ(m_->Registry().Text().find("velkor_run_stage"), std::string::npos);
  // Every adapter has its own registry.
  auto other = NewMetrics(nullptr);
  // The counter is raised on m_ only, so a zero count in other's exposition shows the two adapters
  // do not share one registry.
  m_->IncCounter("objects", {{"status", "completed"}});
  EXPECT_EQ(Samples(other->Registry().Text()).count("velkor_objects_total{status=\"completed\"}"),
            0u);
}

// The cases run in order against one adapter, so each want is the running total of its series. The
// "value" label is parsed as the amount. For dir="read", "abc" adds 1 and "" adds 1, giving 2. The
// unlabelled series gets 1 from nullopt, then +2.5 makes 3.5, and -5 and nan leave it at 3.5.
// Unknown labels such as "extra" are dropped, and labels print in sorted order. Names with a fixed
// action ignore any action label they are given.
TEST_F(MetricsAdapterTest, CounterAmounts) {
  struct Case {
    std::string name;
    std::optional<ports::Labels> labels;
    std::string series;
    double want;
  };
  const std::vector<Case> cases = {
      {"bytes", ports::Labels{{"dir", "write"}, {"value", "1048576"}},
       "velkor_bytes_total{dir=\"write\"}", 1048576},
      {"bytes", ports::Labels{{"dir", "read"}, {"value", "abc"}},
       "velkor_bytes_total{dir=\"read\"}", 1},
      {"bytes", ports::Labels{{"dir", "read"}, {"value", ""}}, "velkor_bytes_total{dir=\"read\"}",
       2},
      {"bytes", std::nullopt, "velkor_bytes_total{dir=\"\"}", 1},
      {"bytes", ports::Labels{{"value", "+2.5"}}, "velkor_bytes_total{dir=\"\"}", 3.5},
      // Counters never go down nor become NaN.
      {"bytes", ports::Labels{{"value", "-5"}}, "velkor_bytes_total{dir=\"\"}", 3.5},
      {"bytes", ports::Labels{{"value", "nan"}}, "velkor_bytes_total{dir=\"\"}", 3.5},
      {"requests", ports::Labels{{"op", "put"}, {"code", "200"}, {"extra", "x"}},
       "velkor_requests_total{code=\"200\",op=\"put\"}", 1},
      {"objects", ports::Labels{{"status", "failed"}}, "velkor_objects_total{status=\"failed\"}",
       1},
      {"upload_type", ports::Labels{{"type", "multipart"}},
       "velkor_upload_type_total{type=\"multipart\"}", 1},
      {"multipart_session_created", ports::Labels{{"action", "ignored"}},
       "velkor_multipart_sessions_total{action=\"created\"}", 1},
      {"multipart_session_resumed", {}, "velkor_multipart_sessions_total{action=\"resumed\"}", 1},
      {"multipart_abort", {}, "velkor_multipart_sessions_total{action=\"aborted\"}", 1},
      {"multipart_part_uploaded", ports::Labels{{"value", "3"}},
       "velkor_multipart_parts_total{action=\"uploaded\"}", 3},
      {"multipart_part_skipped", {}, "velkor_multipart_parts_total{action=\"skipped\"}", 1},
      {"source_list_retry", {}, "velkor_source_list_retries_total", 1},
      {"partial_upload_wasted_bytes", ports::Labels{{"value", "4096"}},
       "velkor_partial_upload_wasted_bytes_total", 4096},
      {"run_transfer_bytes", ports::Labels{{"run_id", "r1"}, {"dir", "write"}, {"value", "10"}},
       "velkor_run_transfer_bytes_total{dir=\"write\",run_id=\"r1\"}", 10},
  };
  for (const auto& c : cases) {
    // value_or turns nullopt into empty Labels, so the nullopt case and {} reach IncCounter the
    // same way.
    m_->IncCounter(c.name, c.labels.value_or(ports::Labels{}));
    EXPECT_EQ(At(c.series), c.want) << c.name << " " << c.series;
  }
}

// A retry with no dir label counts as a write. The Prometheus counter keeps the fractional 2.9,
// but ReadRetries reports the whole number 2. An amount of 1e300 clamps the integer figure to the
// int64 maximum and leaves the write figure at 1.
TEST_F(MetricsAdapterTest, RetriesFeedTheStatusCounters) {
  m_->IncCounter("retries", {});
  EXPECT_EQ(At("velkor_retries_total{dir=\"write\"}"), 1);
  EXPECT_EQ(m_->WriteRetries(), 1);
  m_->IncCounter("retries", {{"dir", "read"}, {"value", "2.9"}});
  EXPECT_DOUBLE_EQ(At("velkor_retries_total{dir=\"read\"}"), 2.9);
  EXPECT_EQ(m_->ReadRetries(), 2);
  // A huge amount saturates instead of overflowing.
  m_->IncCounter("retries", {{"dir", "read"}, {"value", "1e300"}});
  EXPECT_EQ(m_->ReadRetries(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(m_->WriteRetries(), 1);
}

// A verify with no result counts as matched, and a value of 2 adds two errors. "timeout" gets its
// own series but feeds none of the three getters. VerifyBytes follows the latest
// run_bytes_verified gauge, 4, not the sum 14.
TEST_F(MetricsAdapterTest, VerifyFeedsTheStatusCounters) {
  m_->IncCounter("verify", {});
  m_->IncCounter("verify", {{"result", "mismatched"}});
  m_->IncCounter("verify", {{"result", "error"}, {"value", "2"}});
  m_->IncCounter("verify", {{"result", "timeout"}});
  EXPECT_EQ(m_->VerifyMatched(), 1);
  EXPECT_EQ(m_->VerifyMismatched(), 1);
  EXPECT_EQ(m_->VerifyErrors(), 2);
  EXPECT_EQ(At("velkor_verify_total{result=\"matched\"}"), 1);
  EXPECT_EQ(At("velkor_verify_total{result=\"timeout\"}"), 1);

  m_->SetGauge("run_bytes_verified", 10, {{"run_id", "r1"}});
  m_->SetGauge("run_bytes_verified", 4, {{"run_id", "r1"}});
  EXPECT_EQ(m_->VerifyBytes(), 4);
  EXPECT_EQ(At("velkor_run_bytes_verified{run_id=\"r1\"}"), 4);
}

// Each gauge name must reach exactly the series listed beside it. An empty or missing class label
// is printed as "(none)".
TEST_F(MetricsAdapterTest, GaugeNamesReachTheirSeries) {
  const ports::Labels run = {{"run_id", "r1"}};
  const std::vector<std::tuple<std::string, ports::Labels, std::string>> cases = {
      {"eta", {}, "velkor_eta_seconds"},
      {"throughput_bps", {}, "velkor_throughput_bytes_per_second"},
      {"active_workers", {}, "velkor_active_workers"},
      {"buffer_capacity", {}, "velkor_buffer_capacity"},
      {"config_rps", {}, "velkor_config_rps"},
      {"config_read_bps", {}, "velkor_config_read_bps"},
      {"config_max_inflight", {}, "velkor_config_max_inflight"},
      {"config_max_retries", {}, "velkor_config_max_retries"},
      {"config_retry_base_delay", {}, "velkor_config_retry_base_delay_seconds"},
      {"total_bytes", {}, "velkor_bytes{state=\"total\"}"},
      {"done_bytes", {}, "velkor_bytes{state=\"done\"}"},
      {"failed_bytes", {}, "velkor_bytes{state=\"failed\"}"},
      {"skipped_bytes", {}, "velkor_bytes{state=\"skipped\"}"},
      {"pending_bytes", {}, "velkor_bytes{state=\"pending\"}"},
      {"running_bytes", {}, "velkor_bytes{state=\"running\"}"},
      {"excluded_bytes", {}, "velkor_bytes{state=\"excluded\"}"},
      {"total_objects", {}, "velkor_objects{state=\"total\"}"},
      {"done_objects", {}, "velkor_objects{state=\"done\"}"},
      {"failed_objects", {}, "velkor_objects{state=\"failed\"}"},
      {"skipped_objects", {}, "velkor_objects{state=\"skipped\"}"},
      {"pending_objects", {}, "velkor_objects{state=\"pending\"}"},
      {"running_objects", {}, "velkor_objects{state=\"running\"}"},
      {"excluded_objects", {}, "velkor_objects{state=\"excluded\"}"},
      {"plan_duration", {}, "velkor_duration_seconds{phase=\"plan\"}"},
      {"sync_duration", {}, "velkor_duration_seconds{phase=\"sync\"}"},
      {"elapsed_seconds", {}, "velkor_duration_seconds{phase=\"elapsed\"}"},
      {"warning_glacier_skipped", {}, "velkor_warnings{reason=\"glacier_skipped\"}"},
      {"warning_unsupported_key_skipped",
       {},
       "velkor_warnings{reason=\"unsupported_key_skipped\"}"},
      {"case_conflict_objects", {}, "velkor_key_issues{type=\"case_conflict\"}"},
      {"unsupported_key_objects", {}, "velkor_key_issues{type=\"unsupported_key\"}"},
      {"storage_class_objects",
       {{"class", "STANDARD"}},
       "velkor_storage_class_objects{class=\"STANDARD\"}"},
      {"storage_class_objects", {{"class", ""}}, "velkor_storage_class_objects{class=\"(none)\"}"},
      {"storage_class_bytes", {}, "velkor_storage_class_bytes{class=\"(none)\"}"},
      {"version_history_keys",
       {{"outcome", "complete"}},
       "velkor_version_history_keys{outcome=\"complete\"}"},
      {"object_lock_versions",
       {{"type", "legal_hold"}},
       "velkor_object_lock_versions{type=\"legal_hold\"}"},
      {"run_info",
       {{"run_id", "r1"}, {"source", "s3://a"}, {"destination", "/b"}},
       "velkor_run_info{destination=\"/b\",run_id=\"r1\",source=\"s3://a\"}"},
      {"run_started_timestamp", run, "velkor_run_started_timestamp{run_id=\"r1\"}"},
      {"run_completed_timestamp", run, "velkor_run_completed_timestamp{run_id=\"r1\"}"},
      {"run_objects_total", run, "velkor_run_objects_total{run_id=\"r1\"}"},
      {"run_objects_completed", run, "velkor_run_objects_completed{run_id=\"r1\"}"},
      {"run_objects_failed", run, "velkor_run_objects_failed{run_id=\"r1\"}"},
      {"run_objects_skipped", run, "velkor_run_objects_skipped{run_id=\"r1\"}"},
      {"run_bytes_total", run, "velkor_run_bytes_total{run_id=\"r1\"}"},
      {"run_bytes_transferred", run, "velkor_run_bytes_transferred{run_id=\"r1\"}"},
      {"run_bytes_verified", run, "velkor_run_bytes_verified{run_id=\"r1\"}"},
      {"run_objects_verified", run, "velkor_run_objects_verified{run_id=\"r1\"}"},
      {"verify_duration_seconds", run, "velkor_verify_duration_seconds{run_id=\"r1\"}"},
      {"plan_created_timestamp", run, "velkor_plan_created_timestamp{run_id=\"r1\"}"},
  };
  // v starts at 1 and is raised before each set, so the cases receive 2, 3, 4 and so on. A name
  // wired to the wrong series would then show a value that differs from the one expected.
  double v = 1;
  for (const auto& [name, labels, series] : cases) {
    v += 1;
    m_->SetGauge(name, v, labels);
    EXPECT_EQ(At(series), v) << name;
  }
}

// Setting run_stage marks only the labelled stage with 1, even when the value passed is 0. The
// other four stages of the same run_id appear at 0.
TEST_F(MetricsAdapterTest, RunStageIgnoresTheValue) {
  m_->SetGauge("run_stage", 0, {{"run_id", "r1"}, {"stage", "verifying"}});
  auto s = Scrape();
  for (const char* stage : {"planning", "transferring", "verifying", "completed", "failed"}) {
    EXPECT_EQ(s.at(std::string("velkor_run_stage{run_id=\"r1\",stage=\"") + stage + "\"}"),
              std::string(stage) == "verifying" ? 1 : 0)
        << stage;
  }
}

// Each case checks the bucket that should be the first to hold the value: 5 in le="16", 0.004 in
// le="0.005" and 0.05 in le="0.1". Values equal to a bound, such as 3, 163.84 and 8192, land in
// that bound's bucket.
TEST_F(MetricsAdapterTest, HistogramNamesReachTheirSeries) {
  const std::vector<std::tuple<std::string, double, ports::Labels, std::string>> cases = {
      {"object_size", 5, {}, "velkor_object_size_bytes_bucket{le=\"16\"}"},
      {"object_size", 274877906944.0, {}, "velkor_object_size_bytes_bucket{le=\"274877906944\"}"},
      {"part_latency",
       0.004,
       {{"op", "upload"}},
       "velkor_part_latency_seconds_bucket{op=\"upload\",le=\"0.005\"}"},
      {"task_attempts", 3, {}, "velkor_task_attempts_bucket{le=\"3\"}"},
      {"task_duration", 163.84, {}, "velkor_task_duration_seconds_bucket{le=\"163.84\"}"},
      {"multipart_parts", 8192, {}, "velkor_multipart_parts_per_object_bucket{le=\"8192\"}"},
      {"s3_request_duration",
       0.05,
       {{"run_id", "r1"}},
       "velkor_s3_request_seconds_bucket{run_id=\"r1\",le=\"0.1\"}"},
  };
  for (const auto& [name, value, labels, series] : cases) {
    // std::max turns the -1 for a not-yet-listed series into 0, so the first observation must make
    // it 1.
    const double before = std::max(At(series), 0.0);
    m_->ObserveHistogram(name, value, labels);
    EXPECT_EQ(At(series), before + 1) << name << " " << series;
  }
  // Just below a bucket: 4 and 5 were counted above, 3.9 is not in le="3".
  m_->ObserveHistogram("task_attempts", 3.5, {});
  // Buckets are cumulative. After the 3 observed above and now 3.5, le="3" holds only the 3, while
  // le="4" holds both.
  EXPECT_EQ(At("velkor_task_attempts_bucket{le=\"3\"}"), 1);
  EXPECT_EQ(At("velkor_task_attempts_bucket{le=\"4\"}"), 2);
}

// The test checks only that no new series name appears; process_ series are skipped because the
// runtime collector may list more of them between scrapes. "weird_bytes" ends like the *_bytes
// state gauges but is not one of them.
TEST_F(MetricsAdapterTest, UnknownNamesChangeNothing) {
  const std::string before = m_->Registry().Text();
  m_->IncCounter("no_such_counter", {{"value", "5"}});
  m_->SetGauge("no_such_gauge", 5, {});
  m_->SetGauge("weird_bytes", 5, {});
  m_->ObserveHistogram("no_such_histogram", 5, {});
  auto a = Samples(before), b = Scrape();
  for (auto& [k, v] : b) {
    if (k.starts_with("process_")) continue;
    EXPECT_TRUE(a.contains(k)) << k;
  }
}

// LogEvent passes run id and payload to the logger's Append and returns its error. A logger whose
// IsNoop is true is never called, even though this one would fail, and a null logger gives no
// error.
TEST_F(MetricsAdapterTest, LogEventForwardsUnlessNoop) {
  ports::Payload p = {{"type", "plan_started"}};
  EXPECT_FALSE(m_->LogEvent("r1", p));
  ASSERT_EQ(logger_->Events().size(), 1u);
  EXPECT_EQ(logger_->Events()[0].first, "r1");
  EXPECT_EQ(logger_->Events()[0].second, p);

  Error boom = Error::New("disk full");
  auto failing = std::make_shared<RecordingLogger>(false, boom);
  EXPECT_EQ(NewMetrics(failing)->LogEvent("r1", p), boom);

  auto noop = std::make_shared<RecordingLogger>(true, boom);
  EXPECT_FALSE(NewMetrics(noop)->LogEvent("r1", p));
  EXPECT_TRUE(noop->Events().empty());
  EXPECT_FALSE(NewMetrics(nullptr)->LogEvent("r1", p));
}

// Each of 8 threads makes 1000 passes, and t % 2 splits the threads evenly over runs r0 and r1.
// The totals are therefore 8000 read retries and 2 × 8000 = 16000 transfer bytes across both runs.
// Run r0 gets 4 × 1000 = 4000 histogram observations. The scraper renders the registry while the
// workers are still writing.
TEST_F(MetricsAdapterTest, ConcurrentCallsLoseNothing) {
  constexpr int kThreads = 8, kPer = 1000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([this, t] {
      const std::string run = "r" + std::to_string(t % 2);
      for (int i = 0; i < kPer; ++i) {
        m_->IncCounter("retries", {{"dir", "read"}});
        m_->IncCounter("run_transfer_bytes", {{"run_id", run}, {"dir", "write"}, {"value", "2"}});
        m_->ObserveHistogram("s3_request_duration", 0.2, {{"run_id", run}});
        m_->SetGauge("run_stage", 1, {{"run_id", run}, {"stage", "transferring"}});
      }
    });
  }
  std::thread scraper([this] {
    for (int i = 0; i < 20; ++i) (void)m_->Registry().Text();
  });
  for (auto& t : ts) t.join();
  scraper.join();
  EXPECT_EQ(m_->ReadRetries(), kThreads * kPer);
  auto s = Scrape();
  EXPECT_EQ(s.at("velkor_retries_total{dir=\"read\"}"), kThreads * kPer);
  EXPECT_EQ(s.at("velkor_run_transfer_bytes_total{dir=\"write\",run_id=\"r0\"}") +
                s.at("velkor_run_transfer_bytes_total{dir=\"write\",run_id=\"r1\"}"),
            2 * kThreads * kPer);
  EXPECT_EQ(s.at("velkor_s3_request_seconds_count{run_id=\"r0\"}"), kThreads * kPer / 2);
}

// Binding references to the two engine interfaces shows the adapter can be passed wherever either
// one is expected.
TEST_F(MetricsAdapterTest, ServesTheEnginesOtherInterfaces) {
  progression::GaugeSetter& gauges = *m_;
  gauges.SetGauge("eta", 42, {});
  s3::ObservabilityCounter& counter = *m_;
  counter.IncCounter("source_list_retry", {});
  EXPECT_EQ(At("velkor_eta_seconds"), 42);
  EXPECT_EQ(At("velkor_source_list_retries_total"), 1);
}

// Registering a second collector under an existing name such as velkor_eta_seconds ends the
// process with a "metrics register: duplicate" message.
TEST(MetricsAdapterDeathTest, MustRegisterStopsOnDuplicate) {
  auto m = NewMetrics(nullptr);
  metrics::GaugeVec dup("velkor_eta_seconds", "again", {});
  EXPECT_DEATH(m->MustRegister({&dup}), "metrics register: duplicate");
}

}  // namespace
}  // namespace velkor::observ
