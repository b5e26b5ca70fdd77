// Builds the real sync and verify use cases over real adapters (SQLite state
// file, folder or S3 endpoints, planner, queue, worker pool) with a recording
// observability port, the way the composition root will. Used by the
// integration tests and the test driver program.
#pragma once

#include <memory>
#include <string>

#include "platform/error.hpp"
#include "support/fakes.hpp"
#include "transfer/application/commands/start_sync.hpp"
#include "transfer/application/commands/start_verify.hpp"
#include "transfer/infra/state/store.hpp"

namespace velkor::testing {

Result<std::shared_ptr<ports::SourcePort>> NewFolderSource(const std::string& root);
Result<std::shared_ptr<ports::SinkPort>> NewFolderSink(const std::string& root);

// Options a user would get by default, for a run between two URIs.
commands::SyncOptions DefaultSyncOptions(const std::string& run_id, const std::string& src,
                                         const std::string& dst);

struct SyncHarness {
  std::shared_ptr<state::Store> Store;
  std::shared_ptr<FakeObservability> Observ;
  std::shared_ptr<progression::Progression> Progress;
  commands::SyncCommand Sync;

  // Opens (or creates) the state file and wires the use case.
  static Result<std::unique_ptr<SyncHarness>> Open(const std::string& state_path,
                                                   std::shared_ptr<ports::SourcePort> source,
                                                   std::shared_ptr<ports::SinkPort> sink);
  ~SyncHarness();

  // A verify use case reading the destination through `destination`.
  commands::VerifyCommand Verify(std::shared_ptr<ports::SourcePort> destination) const;
};

}  // namespace velkor::testing
