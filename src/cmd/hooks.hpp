// The hooks fired around one sync run: "start", the run, "success" or
// "error", and always "finally". A failing start hook stops the run; later
// hook failures are only reported as "hook_failed" events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/ports/hook.hpp"
#include "transfer/domain/ports/observability.hpp"

namespace velkor::cmd {

struct hookRun {
  std::string RunID;
  std::string SourceURI;
  std::string DestURI;
  bool PlanOnly = false;
};

// Runs `run` inside the hook sequence and returns its error (or the start
// hook's, wrapped). Without hooks `run` is called directly. `stats` is read
// once for "success"/"error" and again for "finally". `now` gives the finish
// times (the system clock when empty).
Error runWithHooks(const Context& ctx, const std::shared_ptr<ports::HookPort>& hooks,
                   ports::ObservabilityPort& observ, const hookRun& desc,
                   const std::function<ports::HookStats()>& stats,
                   const std::function<Error()>& run, const Clock& now = nullptr);

}  // namespace velkor::cmd
