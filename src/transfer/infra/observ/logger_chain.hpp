// LoggerChain hands each event to several loggers (the file log, then a
// console); NoopLogger discards everything.
//
// Ownership: the chain shares its members. Thread-safety: the list is filled
// before the first event and only read afterwards, so Append holds no lock;
// each member protects itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer/infra/observ/logger.hpp"

namespace velkor::observ {

class LoggerChain : public Logger {
 public:
  // Adds a logger after those already registered; a null one is ignored.
  void RegisterLogger(std::shared_ptr<Logger> logger);
  // Calls every registered logger that is not a no-op, in registration order,
  // also after one failed; the failures come back as one error
  // "logger chain errors: [<text> <text>]" that keeps each reachable.
  Error Append(const std::string& run_id, const ports::Payload& payload) override;
  // False even for an empty chain.
  bool IsNoop() const override { return false; }

 private:
  std::vector<std::shared_ptr<Logger>> loggers_;
};

std::shared_ptr<LoggerChain> NewLoggerChain();

class NoopLogger : public Logger {
 public:
  Error Append(const std::string&, const ports::Payload&) override { return Error(); }
  bool IsNoop() const override { return true; }
};

}  // namespace velkor::observ
