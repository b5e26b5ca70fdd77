// Both kinds of hook behind one port: the shell command first, then the
// webhook.
//
// Thread-safety: as the two adapters it holds.
#pragma once

#include <memory>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/domain/ports/hook.hpp"

namespace velkor::hook {

class CompositeAdapter : public ports::HookPort {
 public:
  // Either may be null.
  CompositeAdapter(std::shared_ptr<ports::HookPort> command,
                   std::shared_ptr<ports::HookPort> webhook);

  // A failed "start" command returns alone, before the webhook; otherwise
  // both run and their errors come back joined, the command's first.
  Error Fire(const Context& ctx, const ports::HookEvent& event) override;

 private:
  std::shared_ptr<ports::HookPort> command_;
  std::shared_ptr<ports::HookPort> webhook_;
};

}  // namespace velkor::hook
