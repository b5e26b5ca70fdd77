// The progress tracker: live object and byte counts of the running sync and
// an estimated time to completion. One per sync command, shared by the
// planner, the queue, the collector and the status page.
//
// Thread-safety: every method holds the tracker's mutex for its whole
// duration and calls nothing outside; the mutex is not reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/concurrency/mutex.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::progression {

class Progression {
 public:
  virtual ~Progression() = default;
  virtual void AddCompleted(int64_t objects, int64_t bytes) = 0;
  virtual void AddFailed(int64_t objects, int64_t bytes) = 0;
  virtual void AddPlanned(int64_t objects, int64_t bytes) = 0;
  virtual void AddSkipped(int64_t objects, int64_t bytes) = 0;
  // Replaces every counter from stored statistics (absent: zero) and restarts
  // the clock.
  virtual void Reset(Instant now, const std::optional<model::ObjectStats>& stats) = 0;
  virtual model::ProgressSnapshot Snapshot(Instant now) = 0;
};

// A tracker started at `now`; without a mutex it makes its own.
std::shared_ptr<Progression> NewTracker(Instant now,
                                        std::shared_ptr<concurrency::Mutex> mu = nullptr);

// The one method of the observability port that publishes gauges.
class GaugeSetter {
 public:
  virtual ~GaugeSetter() = default;
  virtual void SetGauge(const std::string& name, double value, const ports::Labels& labels) = 0;
};

// Views an observability port as a GaugeSetter (borrowed, not owned).
class ObservGaugeSetter : public GaugeSetter {
 public:
  explicit ObservGaugeSetter(ports::ObservabilityPort& port) : port_(port) {}
  void SetGauge(const std::string& name, double value, const ports::Labels& labels) override {
    port_.SetGauge(name, value, labels);
  }

 private:
  ports::ObservabilityPort& port_;
};

// Publishes the statistics as fourteen unlabelled gauges.
void UpdateObjectGauges(GaugeSetter& gauges, const model::ObjectStats& stats);
void UpdateObjectGauges(ports::ObservabilityPort& port, const model::ObjectStats& stats);

}  // namespace velkor::progression
