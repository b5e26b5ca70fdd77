// The limiters that pace a run's traffic: requests per second, requests in
// flight, and bytes read per second. Each is bound to the context it was built
// with, so a cancelled run releases every waiter. All are safe for concurrent
// use; one set serves every worker of a run.
#pragma once

#include "platform/error.hpp"

namespace velkor::ratelimit {

class RPS {
 public:
  virtual ~RPS() = default;
  // Takes one token, waiting until one is available.
  virtual Error Wait() = 0;
};

class Inflight {
 public:
  virtual ~Inflight() = default;
  // Takes one unit; on error nothing is held.
  virtual Error Acquire() = 0;
  virtual void Release() = 0;
};

// The token bucket behind the byte limiter.
class TokenBucket;

}  // namespace velkor::ratelimit
