// TokenBucket: a token-bucket rate limiter. Tokens accrue at `rate` per second
// up to `burst`; the bucket starts full. A wait reserves its tokens at once
// (so concurrent waiters are served in order) and sleeps until they are due.
// Time and sleeping are injected so tests never sleep for real.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <mutex>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor::ratelimit {

class TokenBucket {
 public:
  TokenBucket(double rate, int burst, Clock clock = SystemClock(), Sleeper sleeper = RealSleeper());

  // Takes n tokens, waiting until they are available. Fails without waiting
  // when n exceeds the burst, when the context has ended, or when the wait
  // would outlast the context's deadline; a wait cut short by the context
  // gives its tokens back.
  Error WaitN(const Context& ctx, int n);

  double Rate() const { return rate_; }
  int Burst() const { return burst_; }

 private:
  const double rate_;
  const int burst_;
  Clock clock_;
  Sleeper sleeper_;
  std::mutex mu_;
  double tokens_;
  Instant last_;
};

}  // namespace velkor::ratelimit
