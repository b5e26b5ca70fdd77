/*
 * Wraps one command run in its hook events. The "start" event goes out under the caller's context,
 * and if it fails the run never starts. After the run, each event is built from `desc` plus the
 * run's error, its status word, a fresh `stats()` reading and a fresh clock reading. These later
 * events are sent under a background context, and their failures are only logged.
 */
#include "cmd/hooks.hpp"

namespace velkor::cmd {

namespace {

// A failed run reports "failed" even when it was plan-only; otherwise `plan_only` picks "planned"
// over "completed".
std::string hookStatus(const Error& run_err, bool plan_only) {
  if (run_err) return "failed";
  return plan_only ? "planned" : "completed";
}

}  // namespace

Error runWithHooks(const Context& ctx, const std::shared_ptr<ports::HookPort>& hooks,
                   ports::ObservabilityPort& observ, const hookRun& desc,
                   const std::function<ports::HookStats()>& stats,
                   const std::function<Error()>& run, const Clock& now) {
  if (!hooks) return run();
  // An empty `now` falls back to the system clock, which is read only for the post-run events.
  const Clock clock = now ? now : SystemClock();
  ports::HookEvent start;
  start.Phase = "start";
  start.RunID = desc.RunID;
  start.SourceURI = desc.SourceURI;
  start.DestURI = desc.DestURI;
  if (Error err = hooks->Fire(ctx, start)) return Wrap(err, "pre-sync hook failed");

  const Error run_err = run();
  // The later hooks must not be cut short when the command's context ends.
  const Context never = Context::Background();
  auto fire = [&](const std::string& phase) {
    ports::HookEvent ev;
    ev.Phase = phase;
    ev.RunID = desc.RunID;
    ev.SourceURI = desc.SourceURI;
    ev.DestURI = desc.DestURI;
    ev.Stats = stats();
    ev.Status = hookStatus(run_err, desc.PlanOnly);
    ev.FinishedAt = clock();
    ev.Error = run_err;
    if (Error err = hooks->Fire(never, ev)) {
      (void)observ.LogEvent(desc.RunID,
                            {{"type", "hook_failed"}, {"phase", phase}, {"error", err.Text()}});
    }
  };
  // The outcome event goes first and "finally" second; each calls `stats()` and `clock()` anew, so
  // the two events may carry different figures.
  fire(run_err ? "error" : "success");
  fire("finally");
  return run_err;
}

}  // namespace velkor::cmd
