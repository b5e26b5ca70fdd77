// `velkor plan verify`: re-reads every object a run copied from the
// destination and compares it with its checksum sidecar. Fires no hooks.
#pragma once

#include "cmd/root.hpp"
#include "platform/cli/command.hpp"
#include "platform/error.hpp"

namespace velkor::cmd {

// Registers the command's flags on the shared options and its handler.
void registerPlanVerifyCommand(platform::cli::Command& cmd, RootOptions& o);

Error runPlanVerify(RootOptions& o, platform::cli::Command& cmd);

}  // namespace velkor::cmd
