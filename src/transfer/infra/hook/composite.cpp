/*
 * Runs the shell-command hook and then the webhook for one event, skipping whichever is null, and
 * returns both errors joined. A failing "start" command returns at once, so the webhook never
 * hears of a start that stopped the run.
 */
#include "transfer/infra/hook/composite.hpp"

#include <utility>
#include <vector>

namespace velkor::hook {

CompositeAdapter::CompositeAdapter(std::shared_ptr<ports::HookPort> command,
                                   std::shared_ptr<ports::HookPort> webhook)
    : command_(std::move(command)), webhook_(std::move(webhook)) {}

Error CompositeAdapter::Fire(const Context& ctx, const ports::HookEvent& event) {
  Error command_err;
  if (command_) {
    command_err = command_->Fire(ctx, event);
    // A failed start hook stops the run; nothing else is announced.
    if (command_err && event.Phase == "start") return command_err;
  }
  Error webhook_err;
  if (webhook_) webhook_err = webhook_->Fire(ctx, event);
  return Join({command_err, webhook_err});
}

}  // namespace velkor::hook
