// Helpers for the observability tests: an exposition parser and a logger
// that records what it is given.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transfer/infra/observ/logger.hpp"

namespace velkor::observ::testing {

// The samples of a text exposition, keyed by the series as printed
// ("velkor_bytes_total{dir=\"write\"}").
inline std::map<std::string, double> Samples(const std::string& exposition) {
  std::map<std::string, double> out;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t sp = line.rfind(' ');
    out[line.substr(0, sp)] = std::strtod(line.c_str() + sp + 1, nullptr);
  }
  return out;
}

class RecordingLogger : public Logger {
 public:
  explicit RecordingLogger(bool noop = false, Error fail = Error()) : noop_(noop), fail_(fail) {}

  Error Append(const std::string& run_id, const ports::Payload& payload) override {
    std::lock_guard<std::mutex> l(mu_);
    events_.emplace_back(run_id, payload);
    return fail_;
  }
  bool IsNoop() const override { return noop_; }

  std::vector<std::pair<std::string, ports::Payload>> Events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

 private:
  bool noop_;
  Error fail_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, ports::Payload>> events_;
};

}  // namespace velkor::observ::testing
