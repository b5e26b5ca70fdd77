// How the engine reports metrics and events. Implementations are called from
// many tasks at once and must be safe for that; events are handled
// synchronously on the emitting task.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.hpp"

namespace velkor::ports {

using Labels = std::map<std::string, std::string>;
// An event: a JSON object whose key "type" names it.
using Payload = nlohmann::json;

class ObservabilityPort {
 public:
  virtual ~ObservabilityPort() = default;
  // Adds 1, or the decimal amount in the label "value" (1 when it does not
  // parse).
  virtual void IncCounter(const std::string& name, const Labels& labels) = 0;
  virtual Error LogEvent(const std::string& run_id, const Payload& payload) = 0;
  virtual void ObserveHistogram(const std::string& name, double value, const Labels& labels) = 0;
  virtual void SetGauge(const std::string& name, double value, const Labels& labels) = 0;
};

}  // namespace velkor::ports
