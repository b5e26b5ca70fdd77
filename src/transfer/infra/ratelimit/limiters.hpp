// The limiters that pace a run's traffic: requests per second, requests in
// flight, and bytes read per second. Each is bound to the context it was built
// with, so a cancelled run releases every waiter. All are safe for concurrent
// use; one set serves every worker of a run, so settings are run totals.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "transfer/infra/ratelimit/semaphore.hpp"
#include "transfer/infra/ratelimit/token_bucket.hpp"

namespace velkor::ratelimit {

// Largest single read of a byte-limited stream, and the byte bucket's burst.
inline constexpr int kByteBurst = 262'144;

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

class RpsImpl : public RPS {
 public:
  RpsImpl(Context ctx, std::shared_ptr<TokenBucket> bucket)
      : ctx_(std::move(ctx)), bucket_(std::move(bucket)) {}
  Error Wait() override { return bucket_->WaitN(ctx_, 1); }
  const TokenBucket& Bucket() const { return *bucket_; }

 private:
  Context ctx_;
  std::shared_ptr<TokenBucket> bucket_;
};

class InflightImpl : public Inflight {
 public:
  InflightImpl(Context ctx, int n) : ctx_(std::move(ctx)), sem_(n) {}
  Error Acquire() override { return sem_.Acquire(ctx_, 1); }
  void Release() override { sem_.Release(1); }

 private:
  Context ctx_;
  Weighted sem_;
};

// A request limiter of `rate` per second; burst is the rate truncated, or 100
// when that is below 1.
std::shared_ptr<RpsImpl> NewRPS(const Context& ctx, double rate, Clock clock = SystemClock(),
                                Sleeper sleeper = RealSleeper());
std::shared_ptr<InflightImpl> NewInflight(const Context& ctx, int n);
// A byte bucket of `rate` bytes per second with burst kByteBurst.
std::shared_ptr<TokenBucket> NewBytesLimiter(int64_t rate, Clock clock = SystemClock(),
                                             Sleeper sleeper = RealSleeper());

// Reads through a byte bucket: each read asks for at most `burst` bytes and
// then waits for as many tokens as bytes arrived. Borrows the wrapped stream.
class LimitedReader : public Reader {
 public:
  LimitedReader(Context ctx, Reader& r, std::shared_ptr<TokenBucket> bucket);
  IoResult Read(std::span<char> buf) override;
  int BurstSize() const { return burst_; }

 private:
  Context ctx_;
  Reader& r_;
  std::shared_ptr<TokenBucket> bucket_;
  int burst_;
};

std::unique_ptr<LimitedReader> NewReaderWithLimiter(const Context& ctx, Reader& r,
                                                    std::shared_ptr<TokenBucket> bucket);

}  // namespace velkor::ratelimit
