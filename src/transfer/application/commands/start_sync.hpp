// The sync use case: one call of SyncCommand::Run is one whole `sync` run,
// from the option checks through planning, the transfer and the final run
// status to the summary event.
//
// SyncCommand is built once by the composition root and never changed by a
// run; Run may be called once per command. The ports it holds must be safe
// for concurrent use (the planner, the producer, the workers and the status
// page use them at the same time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/model/stats.hpp"
#include "transfer/domain/model/worker.hpp"
#include "transfer/domain/ports/endpoint.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/domain/repositories/repositories.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/service/progression/progression.hpp"
#include "transfer/domain/service/queue/queue.hpp"
#include "transfer/domain/service/syncmode/syncmode.hpp"
#include "transfer/domain/value/compare_policy.hpp"

namespace velkor::commands {

struct SyncOptions {
  std::string RunID;
  std::string Source;
  std::string Destination;
  std::shared_ptr<const value::PolicyComparator> Policy;
  int Parallel = 0;
  int PlanParallel = 0;
  int BufferMultiplier = 0;  // below 2 counts as 2
  bool Resume = false;
  bool PlanOnly = false;
  bool Incremental = false;
  int64_t MultipartThreshold = 0;
  double TargetRPS = 0;
  int64_t TargetReadBPS = 0;
  int MaxInflight = 0;
  std::string UnsupportedKeyAction;
  int MaxRetries = 0;
  Duration RetryBaseDelay{0};
  std::optional<ports::VersionFilter> VersionFilter;  // absent: latest versions only
  std::string MatchExpr;
  bool ObjectLock = false;
  bool RamConflictCheck = false;
};

class SyncCommand {
 public:
  std::shared_ptr<repositories::RunRepository> Runs;
  std::shared_ptr<repositories::TaskRepository> Tasks;
  std::shared_ptr<ports::SourcePort> Source;
  std::shared_ptr<ports::SinkPort> Sink;
  std::shared_ptr<ports::ObservabilityPort> Observ;
  velkor::Clock Clock;  // absent: the system clock
  std::shared_ptr<model::Worker> Worker;
  std::shared_ptr<progression::Progression> Progress;
  std::shared_ptr<planner::FullSyncPlanner> Planner;
  std::shared_ptr<queue::SavedPlanQueue> Queue;

  // One whole run. No error after a successful plan-only run or transfer.
  Error Run(const Context& ctx, SyncOptions opts);

  // Publishes the end of a run and records its status.
  Error finalizeRun(repositories::RunRepository& runs, const std::string& run_id,
                    const model::RunStatus& status);
  // The six run gauges of a snapshot.
  void updateRunProgress(const std::string& run_id, const model::ProgressSnapshot& snap);

 private:
  struct RunState;

  Instant Now() const;
  Result<std::pair<syncmode::Mode, std::string>> resolveIncremental(const SyncOptions& opts);
  model::ObjectStats seedProgressFromState(const std::string& run_id);
  void publishStorageClasses(const std::string& run_id);
  Error transfer(const Context& ctx, RunState& st);
  void emitLiveStats(const std::string& run_id, Instant transfer_start);
  void summary(RunState& st);
  void event(const std::string& run_id, ports::Payload payload);
};

}  // namespace velkor::commands
