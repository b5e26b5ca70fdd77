// Metrics: the one implementation of the observability port. It turns the
// engine's short metric names with label maps into Prometheus series on a
// registry of its own, keeps the retry and verification counters that the
// status page reads, and forwards every event to its logger.
//
// It also serves as the S3 source's listing-retry counter, the progress
// tracker's GaugeSetter and the status query's RetryCounter and VerifyCounter.
// The composition root makes one per command; the status server exposes its
// registry.
//
// Thread-safety: every method may be called from any thread; the adapter
// holds no lock of its own (the collectors guard themselves, the counters are
// atomic) and LogEvent runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/application/queries/status_query.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/service/progression/progression.hpp"
#include "transfer/infra/observ/logger.hpp"
#include "transfer/infra/observ/metrics/layer2.hpp"
#include "transfer/infra/observ/metrics/registry.hpp"
#include "transfer/infra/s3/source.hpp"

namespace velkor::observ {

class Metrics : public ports::ObservabilityPort,
                public progression::GaugeSetter,
                public queries::RetryCounter,
                public queries::VerifyCounter,
                public s3::ObservabilityCounter {
 public:
  explicit Metrics(std::shared_ptr<Logger> logger);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Unknown short names are ignored by all three.
  void IncCounter(const std::string& name, const ports::Labels& labels) override;
  void ObserveHistogram(const std::string& name, double value,
                        const ports::Labels& labels) override;
  void SetGauge(const std::string& name, double value, const ports::Labels& labels) override;
  // The logger's result; success without a call when the logger is absent or
  // a no-op.
  Error LogEvent(const std::string& run_id, const ports::Payload& payload) override;

  metrics::Registry& Registry() { return registry_; }
  const metrics::Layer2& Layer2() const { return layer2_; }
  // Registers more collectors; a failure stops the program.
  void MustRegister(const std::vector<const metrics::Collector*>& collectors);

  int64_t ReadRetries() override { return readRetriesCount_.load(); }
  int64_t WriteRetries() override { return writeRetriesCount_.load(); }
  int64_t VerifyMatched() override { return verifyMatchedCount_.load(); }
  int64_t VerifyMismatched() override { return verifyMismatchedCount_.load(); }
  int64_t VerifyErrors() override { return verifyErrorCount_.load(); }
  int64_t VerifyBytes() override { return verifyBytesCount_.load(); }

 private:
  metrics::CounterVec objectsTotal_;
  metrics::CounterVec bytesTotal_;
  metrics::CounterVec requestsTotal_;
  metrics::HistogramVec partLatency_;
  metrics::GaugeVec eta_;
  metrics::GaugeVec objects_;
  metrics::GaugeVec bytes_;
  metrics::GaugeVec warnings_;
  metrics::HistogramVec taskDuration_;
  metrics::HistogramVec objectSize_;
  metrics::GaugeVec throughputBPS_;
  metrics::GaugeVec duration_;
  metrics::GaugeVec activeWorkers_;
  metrics::GaugeVec bufferCapacity_;
  metrics::CounterVec uploadType_;
  metrics::CounterVec multipartSessions_;
  metrics::CounterVec multipartParts_;
  metrics::HistogramVec multipartPartsHistogram_;
  metrics::HistogramVec taskAttempts_;
  metrics::CounterVec sourceListRetries_;
  metrics::CounterVec partialUploadWastedBytes_;
  metrics::CounterVec retriesTotalVec_;
  metrics::GaugeVec configRPS_;
  metrics::GaugeVec configReadBPS_;
  metrics::GaugeVec configInflight_;
  metrics::GaugeVec configMaxRetries_;
  metrics::GaugeVec configRetryBaseDelay_;
  metrics::GaugeVec storageClassObjects_;
  metrics::GaugeVec storageClassBytes_;
  metrics::CounterVec verifyTotal_;
  metrics::GaugeVec keyIssues_;
  metrics::GaugeVec versionHistoryKeys_;
  metrics::GaugeVec objectLockVersions_;

  metrics::Layer2 layer2_;
  metrics::Registry registry_;
  std::shared_ptr<Logger> logger_;

  std::atomic<int64_t> readRetriesCount_{0};
  std::atomic<int64_t> writeRetriesCount_{0};
  std::atomic<int64_t> verifyMatchedCount_{0};
  std::atomic<int64_t> verifyMismatchedCount_{0};
  std::atomic<int64_t> verifyErrorCount_{0};
  std::atomic<int64_t> verifyBytesCount_{0};
};

// Builds and registers every collector; the logger may be absent or a no-op.
std::shared_ptr<Metrics> NewMetrics(std::shared_ptr<Logger> logger);

}  // namespace velkor::observ
