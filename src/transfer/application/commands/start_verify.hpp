// The verify use case: checks that the objects a run copied are intact at the
// destination. A producer feeds the run's completed rows to `Parallel`
// verifying tasks, which run the verify processor on each and count the
// outcomes; the run's own status is never touched.
//
// VerifyCommand is built once by the composition root; Run may be called once
// per command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/repositories/repositories.hpp"
#include "transfer/processor/verify_processor.hpp"

namespace velkor::commands {

struct VerifyOptions {
  std::string RunID;
  std::string DestinationURI;
  bool Resume = false;
  bool Incremental = false;
  int Parallel = 0;
  double TargetRPS = 0;
  int64_t TargetReadBPS = 0;
  int MaxInflight = 0;
};

// What the use case calls to verify one object.
using VerifyProcessor = processor::Verifier;

class VerifyCommand {
 public:
  std::shared_ptr<repositories::TaskRepository> Tasks;
  std::shared_ptr<repositories::RunRepository> Runs;
  std::shared_ptr<ports::SourcePort> Destination;
  std::shared_ptr<ports::ObservabilityPort> Observ;
  std::shared_ptr<VerifyProcessor> Processor;
  velkor::Clock Clock;  // absent: the system clock

  // No error when every verified object matched.
  Error Run(const Context& ctx, const VerifyOptions& opts);

 private:
  Instant Now() const { return Clock ? Clock() : Instant::Now(); }
};

}  // namespace velkor::commands
