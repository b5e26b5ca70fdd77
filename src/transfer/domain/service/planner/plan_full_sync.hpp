// Plan recording: one planning pass as the sync use case sees it. It runs the
// planner and turns every task into one object row of the state store, while
// feeding the progress tracker, the metrics and the event stream and counting
// case conflicts. The rows are the whole plan of the pass: the transfer reads
// them back, so a row that could not be written fails the pass.
//
// FullSyncService has no state; PlanFullSync runs on the caller's thread as
// the only consumer of the planner's tasks. The tracker, the store and the
// observability port are shared with other threads and must be thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/repositories/repositories.hpp"
#include "transfer/domain/service/progression/progression.hpp"
#include "transfer/domain/value/compare_policy.hpp"

namespace velkor::planner {

struct PlanFullSyncInput {
  std::string RunID;
  std::shared_ptr<const value::PolicyComparator> Policy;
  std::shared_ptr<ports::SourcePort> Source;
  std::shared_ptr<ports::SinkPort> Sink;
  std::shared_ptr<repositories::TaskRepository> Tasks;
  std::shared_ptr<ports::ObservabilityPort> Observ;
  std::shared_ptr<progression::Progression> Progress;  // required
  velkor::Clock Clock;                                 // absent: the system clock
  int PlanParallel = 0;
  std::string UnsupportedKeyAction;  // "fail", "skip", "warn" or empty
  std::optional<ports::VersionFilter> VersionFilter;
  std::string MatchExpr;
  bool ObjectLockEnabled = false;
  bool RamConflictCheck = false;  // count case conflicts in memory, not in the store
  double TargetRPS = 0;           // listing requests per second
  std::shared_ptr<repositories::BaselineLookup> Baseline;  // incremental runs only
  int64_t JobNumber = 0;                                   // stamped on every row of the pass
  // When set, the listing's request limiter waits through it and reads the
  // time from Clock (for tests); absent: the system clock and real sleeping.
  velkor::Sleeper ListingSleeper;
};

class FullSyncPlanner {
 public:
  virtual ~FullSyncPlanner() = default;
  // Plans and records one pass. Returns after every task has been recorded,
  // or at the first error; rows written before an error stay.
  virtual Error PlanFullSync(const Context& ctx, const PlanFullSyncInput& in) = 0;
};

class FullSyncService : public FullSyncPlanner {
 public:
  Error PlanFullSync(const Context& ctx, const PlanFullSyncInput& in) override;
};

std::shared_ptr<FullSyncService> NewFullSyncService();

}  // namespace velkor::planner
