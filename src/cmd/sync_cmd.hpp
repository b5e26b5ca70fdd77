// The handler of `velkor sync`: overlays the configuration file, checks the
// flags in a fixed order, builds the run's settings, calls the composition
// root, optionally serves status and metrics, and runs the sync inside the
// hooks.
#pragma once

#include <string>

#include "cmd/root.hpp"
#include "platform/cli/command.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/application/commands/start_sync.hpp"
#include "transfer/application/di/bootstrap.hpp"

namespace velkor::cmd {

// Everything a checked sync command line asks for.
struct syncSettings {
  commands::SyncOptions Options;
  di::BootstrapConfig Bootstrap;
  std::string StatusAddr;  // empty: no status server
  Duration DrainTimeout{0};
  Instant StartedAt;
};

// Steps before anything is opened: configuration file, flag checks, run id,
// compare policy, endpoints, version filter and match expression. `cmd` is the
// sync command whose flags fill `o`.
Result<syncSettings> prepareSync(RootOptions& o, platform::cli::Command& cmd);

// The sync command's handler.
Error runSync(RootOptions& o, platform::cli::Command& cmd);

// Loads the configuration file (when `path` is set) and applies it to the
// command's flags that the command line left open.
Error applyConfigFile(const std::string& path, platform::cli::Command& cmd);

// The console choice of --silent, --brief and --ui.
di::OutputMode outputModeFor(const RootOptions& o);

}  // namespace velkor::cmd
