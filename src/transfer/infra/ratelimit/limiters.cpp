/*
 * Builds the run's limiters and the byte-paced reader. NewRPS and NewBytesLimiter wrap a
 * TokenBucket, and NewInflight wraps a Weighted semaphore. LimitedReader caps each read at the
 * bucket's burst, then pays the bucket for the bytes that arrived. Because WaitN refuses any n
 * above the burst, the cap in Read keeps every payment grantable.
 */
#include "transfer/infra/ratelimit/limiters.hpp"

#include <algorithm>

namespace velkor::ratelimit {

std::shared_ptr<RpsImpl> NewRPS(const Context& ctx, double rate, Clock clock, Sleeper sleeper) {
  // Example: rate 250.7 gives burst 250, and rate 0.5 gives 0, which then becomes 100. The 2e9 cap
  // keeps the cast within int.
  int burst = rate >= 1 ? static_cast<int>(std::min(rate, 2e9)) : 0;
  if (burst < 1) burst = 100;
  return std::make_shared<RpsImpl>(
      ctx, std::make_shared<TokenBucket>(rate, burst, std::move(clock), std::move(sleeper)));
}

std::shared_ptr<InflightImpl> NewInflight(const Context& ctx, int n) {
  return std::make_shared<InflightImpl>(ctx, n);
}

std::shared_ptr<TokenBucket> NewBytesLimiter(int64_t rate, Clock clock, Sleeper sleeper) {
  return std::make_shared<TokenBucket>(static_cast<double>(rate), kByteBurst, std::move(clock),
                                       std::move(sleeper));
}

LimitedReader::LimitedReader(Context ctx, Reader& r, std::shared_ptr<TokenBucket> bucket)
    : ctx_(std::move(ctx)), r_(r), bucket_(std::move(bucket)) {
  burst_ = bucket_->Burst() > 0 ? bucket_->Burst() : kByteBurst;
}

IoResult LimitedReader::Read(std::span<char> buf) {
  if (buf.size() > static_cast<size_t>(burst_)) buf = buf.first(static_cast<size_t>(burst_));
  if (ctx_.Done()) return {0, ctx_.Err()};
  // Tokens pay for the bytes actually read, not for the room offered: a small
  // object read into a large buffer must not cost a whole burst.
  IoResult res = r_.Read(buf);
  if (res.n > 0) {
    // When the wait fails, the bytes already read are reported as 0 along with the wait's error.
    if (Error err = bucket_->WaitN(ctx_, static_cast<int>(res.n))) return {0, err};
  }
  return res;
}

std::unique_ptr<LimitedReader> NewReaderWithLimiter(const Context& ctx, Reader& r,
                                                    std::shared_ptr<TokenBucket> bucket) {
  return std::make_unique<LimitedReader>(ctx, r, std::move(bucket));
}

}  // namespace velkor::ratelimit
