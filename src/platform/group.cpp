/*
 * TaskGroup gives each function its own jthread and joins them in Wait; ErrGroup runs
 * error-returning tasks on a TaskGroup under a cancellable child context, keeps the first error,
 * and cancels the context on that error and again after joining.
 */
#include "platform/group.hpp"

namespace velkor {

void TaskGroup::Go(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  threads_.emplace_back(std::move(fn));
}

void TaskGroup::Wait() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joining outside the lock lets Go keep adding threads in the meantime.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

ErrGroup::ErrGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

ErrGroup::~ErrGroup() {
  tasks_.Wait();
  cancel_();
}

void ErrGroup::Go(std::function<Error(const Context&)> fn) {
  tasks_.Go([this, fn = std::move(fn)] {
    Error err = fn(ctx_);
    if (!err) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (failed_) return;
      failed_ = true;
      first_ = err;
    }
    cancel_();
  });
}

Error ErrGroup::Wait() {
  tasks_.Wait();
  cancel_();
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace velkor
