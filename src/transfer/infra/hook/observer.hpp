// The per-object hook: an observability port in front of the metrics adapter
// that forwards everything and, for every "task_finished" and "task_failed"
// event, fires the "object" hook on the emitting worker's thread.
//
// Thread-safety: holds no mutable state; called by many workers at once, as
// safe as the two ports it holds.
#pragma once

#include <memory>
#include <string>

#include "platform/error.hpp"
#include "transfer/domain/ports/hook.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::hook {

class ObjectHookObserver : public ports::ObservabilityPort {
 public:
  ObjectHookObserver(std::shared_ptr<ports::ObservabilityPort> inner,
                     std::shared_ptr<ports::HookPort> hooks);

  void IncCounter(const std::string& name, const ports::Labels& labels) override;
  // The inner port's result; the object hook's own error is dropped, so a
  // failing hook never fails a transfer.
  Error LogEvent(const std::string& run_id, const ports::Payload& payload) override;
  void ObserveHistogram(const std::string& name, double value,
                        const ports::Labels& labels) override;
  void SetGauge(const std::string& name, double value, const ports::Labels& labels) override;

 private:
  std::shared_ptr<ports::ObservabilityPort> inner_;
  std::shared_ptr<ports::HookPort> hooks_;
};

std::shared_ptr<ObjectHookObserver> NewObjectHookObserver(
    std::shared_ptr<ports::ObservabilityPort> inner, std::shared_ptr<ports::HookPort> hooks);

}  // namespace velkor::hook
