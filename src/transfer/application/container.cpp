/*
 * Assembles the application's two entry points. The command container checks that every port the
 * sync use case needs is present and moves them into a new SyncCommand. The server container wires
 * a status query over the state store and metrics, then builds the status server around a handler
 * that calls that query.
 */
#include "transfer/application/container.hpp"

#include <chrono>

namespace velkor::application {

// The checks run in field order, so only the first missing dependency is reported.
Result<CommandContainer> NewCommandContainer(CommandContainerInput in) {
  if (!in.Runs) return Fail(Error::New("runs repository is required"));
  if (!in.Tasks) return Fail(Error::New("tasks repository is required"));
  if (!in.Source) return Fail(Error::New("source port is required"));
  if (!in.Sink) return Fail(Error::New("sink port is required"));
  if (!in.Observ) return Fail(Error::New("observability port is required"));
  if (!in.Worker) return Fail(Error::New("worker is required"));
  if (!in.Progress) return Fail(Error::New("progression tracker is required"));
  if (!in.Planner) return Fail(Error::New("full sync planner is required"));
  if (!in.Queue) return Fail(Error::New("saved plan queue is required"));
  auto sync = std::make_shared<commands::SyncCommand>();
  sync->Runs = std::move(in.Runs);
  sync->Tasks = std::move(in.Tasks);
  sync->Source = std::move(in.Source);
  sync->Sink = std::move(in.Sink);
  sync->Observ = std::move(in.Observ);
  // An empty clock is replaced by the system clock here, so the command always holds a clock.
  sync->Clock = in.Clock ? std::move(in.Clock) : SystemClock();
  sync->Worker = std::move(in.Worker);
  sync->Progress = std::move(in.Progress);
  sync->Planner = std::move(in.Planner);
  sync->Queue = std::move(in.Queue);
  return CommandContainer{std::move(sync)};
}

Result<ServerContainer> NewServerContainer(ServerContainerConfig cfg, Sleeper sleeper) {
  if (!cfg.Store) return Fail(Error::New("state store is required"));
  if (!cfg.Metrics) return Fail(Error::New("observability metrics are required"));
  // The check refuses an empty run ID but not an empty address.
  if (cfg.RunID.empty()) return Fail(Error::New("run ID is required"));
  auto query = std::make_shared<queries::StatusQuery>();
  query->RunID = cfg.RunID;
  query->Source = cfg.Source;
  query->Dest = cfg.Dest;
  query->Store = cfg.Store;
  query->Progress = cfg.Progress;
  query->Retries = cfg.Metrics;
  query->Verify = cfg.Verify;
  // For example, a DrainTimeout of 0 or of -1s becomes 15 seconds, while 5s is kept.
  Duration drain =
      cfg.DrainTimeout > Duration::zero() ? cfg.DrainTimeout : Duration(std::chrono::seconds(15));
  // The handler lambda holds its own reference to the query, so the query stays alive as long as
  // the server keeps the handler.
  auto server = observ::NewStatusServer(
      cfg.Addr, drain, cfg.Metrics, [query](const Context& ctx) { return query->Handle(ctx); },
      std::move(sleeper));
  return ServerContainer{std::move(server), std::move(query)};
}

}  // namespace velkor::application
