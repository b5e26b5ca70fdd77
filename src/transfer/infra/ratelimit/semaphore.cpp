#include "transfer/infra/ratelimit/semaphore.hpp"

#include <algorithm>

namespace velkor::ratelimit {

Error Weighted::Acquire(const Context& ctx, int64_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ctx.Done()) return ctx.Err();
  if (n > size_) {
    // Can never be satisfied: wait for the context like any other waiter.
    ctx.Wait(cv_, lock, [] { return false; });
    return ctx.Err();
  }
  if (waiters_.empty() && used_ + n <= size_) {
    used_ += n;
    return Error();
  }
  const uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  const bool ok =
      ctx.Wait(cv_, lock, [&] { return waiters_.front() == ticket && used_ + n <= size_; });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
  if (ok) used_ += n;
  // Leaving the queue may let the next waiter in.
  cv_.notify_all();
  if (!ok) return ctx.Err();
  return Error();
}

void Weighted::Release(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  used_ -= n;
  if (used_ < 0) used_ = 0;
  cv_.notify_all();
}

}  // namespace velkor::ratelimit
