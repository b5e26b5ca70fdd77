// The application layer's two containers: the command container assembles the
// sync use case from the ports the composition root built and refuses an
// incomplete set; the server container builds the status query and the status
// and metrics server a command runs beside its work.
//
// The containers own no resources of their own; the command that built a
// server container starts and drains its server.
#pragma once

#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/application/commands/start_sync.hpp"
#include "transfer/application/queries/status_query.hpp"
#include "transfer/infra/observ/metrics.hpp"
#include "transfer/infra/observ/status_server.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::application {

struct CommandContainerInput {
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
};

struct CommandContainer {
  std::shared_ptr<commands::SyncCommand> Sync;
};

Result<CommandContainer> NewCommandContainer(CommandContainerInput in);

struct ServerContainerConfig {
  std::string Addr;  // empty: nothing listens
  Duration DrainTimeout{0};
  std::shared_ptr<state::Store> Store;
  std::shared_ptr<observ::Metrics> Metrics;
  std::shared_ptr<progression::Progression> Progress;
  std::shared_ptr<queries::VerifyCounter> Verify;  // may be absent
  std::string RunID;
  std::string Source;
  std::string Dest;
};

struct ServerContainer {
  std::shared_ptr<observ::StatusServer> Status;
  std::shared_ptr<queries::StatusQuery> StatusQuery;
};

// A drain time of zero or less becomes 15 seconds. `sleeper` waits out the
// drain (real sleeps when empty).
Result<ServerContainer> NewServerContainer(ServerContainerConfig cfg, Sleeper sleeper = nullptr);

}  // namespace velkor::application
