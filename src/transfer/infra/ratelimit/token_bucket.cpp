/*
 * Implements TokenBucket::WaitN by reservation. Under the lock it refills tokens for the time
 * since the last call and subtracts n at once, letting the count go negative. It then works out
 * how long that debt takes to repay. The sleep runs outside the lock, so other callers can reserve
 * behind it.
 */
#include "transfer/infra/ratelimit/token_bucket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velkor::ratelimit {

TokenBucket::TokenBucket(double rate, int burst, Clock clock, Sleeper sleeper)
    : rate_(rate),
      burst_(burst),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      tokens_(burst) {}

Error TokenBucket::WaitN(const Context& ctx, int n) {
  if (n > burst_) {
    return Error::New(fmt::format("rate: Wait(n={}) exceeds limiter's burst {}", n, burst_));
  }
  if (ctx.Done()) return ctx.Err();
  Duration wait{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Instant now = clock_();
    if (!last_.IsZero() && now > last_) {
      const double elapsed = static_cast<double>(now.Sub(last_).count()) / 1e9;
      tokens_ = std::min<double>(burst_, tokens_ + elapsed * rate_);
    }
    // last_ only moves forward, so a clock that steps back adds no tokens.
    if (last_.IsZero() || now > last_) last_ = now;
    const double left = tokens_ - n;
    if (left < 0) {
      if (rate_ <= 0) return Error::New(fmt::format("rate: Wait(n={}) would never be granted", n));
      // Example: 3 tokens, n=5 and rate 4/s give left -2 and a wait of 0.5 s.
      const double secs = -left / rate_;
      wait = Duration(static_cast<int64_t>(std::ceil(secs * 1e9)));
    }
    const Instant deadline = ctx.Deadline();
    if (!deadline.IsZero() && now.Add(wait) > deadline) {
      return Error::New(fmt::format("rate: Wait(n={}) would exceed context deadline", n));
    }
    tokens_ = left;
  }
  if (wait.count() <= 0) return Error();
  if (Error err = sleeper_(ctx, wait)) {
    std::lock_guard<std::mutex> lock(mu_);
    // A cut-short wait refunds its n tokens, still capped at the burst.
    tokens_ = std::min<double>(burst_, tokens_ + n);
    return err;
  }
  return Error();
}

}  // namespace velkor::ratelimit
