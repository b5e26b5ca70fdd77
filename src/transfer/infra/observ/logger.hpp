// Where events go once the metrics adapter has counted them: the file log,
// a console, or a chain of several.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::observ {

// Implementations are called from many tasks at once.
class Logger {
 public:
  virtual ~Logger() = default;
  // Handles one event.
  virtual Error Append(const std::string& run_id, const ports::Payload& payload) = 0;
  // True when the logger discards everything, so callers can skip it.
  virtual bool IsNoop() const = 0;
};

}  // namespace velkor::observ
