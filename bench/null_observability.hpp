// An observability port that drops everything, for benchmarks that measure
// the engine and not its metrics.
#pragma once

#include <string>

#include "transfer/domain/ports/observability.hpp"

namespace velkor::bench {

class NullObservability : public ports::ObservabilityPort {
 public:
  void IncCounter(const std::string&, const ports::Labels&) override {}
  Error LogEvent(const std::string&, const ports::Payload&) override { return Error(); }
  void ObserveHistogram(const std::string&, double, const ports::Labels&) override {}
  void SetGauge(const std::string&, double, const ports::Labels&) override {}
};

}  // namespace velkor::bench
