// The status query answers the status page for the one run a process serves:
// the run's row and statistics from the state store, the ETA from the live
// tracker, and the retry and verification counters of the metrics adapter.
//
// Thread-safety: Handle may run on several request threads at once; it
// changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/application/dto/status_dto.hpp"
#include "transfer/domain/service/progression/progression.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::queries {

class RetryCounter {
 public:
  virtual ~RetryCounter() = default;
  virtual int64_t ReadRetries() = 0;
  virtual int64_t WriteRetries() = 0;
};

class VerifyCounter {
 public:
  virtual ~VerifyCounter() = default;
  virtual int64_t VerifyBytes() = 0;
  virtual int64_t VerifyErrors() = 0;
  virtual int64_t VerifyMatched() = 0;
  virtual int64_t VerifyMismatched() = 0;
};

struct StatusQuery {
  std::string RunID;
  std::string Source;
  std::string Dest;
  std::shared_ptr<state::Store> Store;
  std::shared_ptr<progression::Progression> Progress;  // may be absent
  std::shared_ptr<RetryCounter> Retries;               // may be absent
  std::shared_ptr<VerifyCounter> Verify;               // may be absent

  Result<dto::RunStatusDTO> Handle(const Context& ctx);
};

}  // namespace velkor::queries
