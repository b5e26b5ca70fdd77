/*
 * Passes one event to each registered logger in turn and collects every failure instead of
 * stopping at the first. The failures come back as a single error whose text lists each one and
 * whose cause joins them.
 */
#include "transfer/infra/observ/logger_chain.hpp"

namespace velkor::observ {

void LoggerChain::RegisterLogger(std::shared_ptr<Logger> logger) {
  if (logger) loggers_.push_back(std::move(logger));
}

Error LoggerChain::Append(const std::string& run_id, const ports::Payload& payload) {
  std::vector<Error> errs;
  for (const std::shared_ptr<Logger>& logger : loggers_) {
    // No-op members are skipped without a call, even though their Append would also succeed.
    if (logger->IsNoop()) continue;
    if (Error err = logger->Append(run_id, payload)) errs.push_back(std::move(err));
  }
  if (errs.empty()) return Error();
  std::string text = "logger chain errors: [";
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += ' ';
    text += errs[i].Text();
  }
  text += ']';
  // For two failures "a" and "b", the text becomes "logger chain errors: [a b]". The joined errors
  // stay as the cause, so each one can still be reached.
  return Error::WithCause(std::move(text), Join(std::move(errs)));
}

std::shared_ptr<LoggerChain> NewLoggerChain() { return std::make_shared<LoggerChain>(); }

}  // namespace velkor::observ
