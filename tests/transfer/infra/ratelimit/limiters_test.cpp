#include "transfer/infra/ratelimit/limiters.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fakes.hpp"

namespace velkor::ratelimit {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::RecordingSleeper;

TEST(RateLimitTest, RpsBurstRules) {
  ManualClock clock;
  RecordingSleeper sleeper(&clock);
  auto slow = NewRPS(Context::Background(), 0.5, clock.AsClock(), sleeper.AsSleeper());
  EXPECT_EQ(slow->Bucket().Burst(), 100);
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(slow->Wait());
  EXPECT_TRUE(sleeper.Delays().empty());  // the first 100 pass at once
  ASSERT_FALSE(slow->Wait());
  ASSERT_FALSE(slow->Wait());
  EXPECT_EQ(sleeper.Delays(), (std::vector<Duration>{2s, 2s}));  // then one every 2s

  EXPECT_EQ(NewRPS(Context::Background(), 10)->Bucket().Burst(), 10);
  EXPECT_EQ(NewRPS(Context::Background(), 10.9)->Bucket().Burst(), 10);
}

TEST(RateLimitTest, TokensRefillWithTime) {
  ManualClock clock;
  RecordingSleeper sleeper;  // does not move the clock
  TokenBucket b(10, 10, clock.AsClock(), sleeper.AsSleeper());
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  clock.Advance(500ms);  // five tokens back
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_TRUE(sleeper.Delays().empty());
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_EQ(sleeper.Delays(), std::vector<Duration>{100ms});
  EXPECT_TRUE(b.WaitN(Context::Background(), 11));  // beyond the burst
}

TEST(RateLimitTest, CancelledContextStopsEveryLimiter) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto rps = NewRPS(ctx, 1);
  auto inflight = NewInflight(ctx, 1);
  ASSERT_FALSE(inflight->Acquire());
  cancel();
  EXPECT_TRUE(Is(rps->Wait(), ErrCanceled()));
  EXPECT_TRUE(Is(inflight->Acquire(), ErrCanceled()));

  StringReader src("data");
  auto reader = NewReaderWithLimiter(ctx, src, NewBytesLimiter(1000));
  char buf[4];
  IoResult r = reader->Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(Is(r.err, ErrCanceled()));
}

// Waiters that arrive together reserve at once and go into debt: each waits
// its turn behind the ones before it, and time pays the debt back.
TEST(RateLimitTest, DebtAndWaitingTurns) {
  ManualClock clock;
  RecordingSleeper sleeper;  // waiters arriving at the same instant
  TokenBucket b(2, 1, clock.AsClock(), sleeper.AsSleeper());
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_EQ(sleeper.Delays(), (std::vector<Duration>{500ms, 1s, 1500ms}));
  clock.Advance(1500ms);  // the debt of three tokens is paid; the bucket is empty
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_EQ(sleeper.Delays().back(), 500ms);
  clock.Advance(10s);  // refills only up to the burst
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_EQ(sleeper.Delays().size(), 5u);
  EXPECT_EQ(sleeper.Delays().back(), 500ms);
}

// A wait cut short by its context gives its tokens back, so the waiters
// behind it are not charged for it.
TEST(RateLimitTest, CancelledWaitReturnsItsTokens) {
  ManualClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<Duration> delays;
  Sleeper cancelling = [&, cancel = cancel](const Context& c, Duration d) -> Error {
    delays.push_back(d);
    if (delays.size() == 1) cancel();  // the run ends during the first wait
    return c.Err();
  };
  TokenBucket b(1, 1, clock.AsClock(), cancelling);
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_TRUE(Is(b.WaitN(ctx, 1), ErrCanceled()));
  ASSERT_FALSE(b.WaitN(Context::Background(), 1));
  EXPECT_EQ(delays, (std::vector<Duration>{1s, 1s}));  // not 2s: the token came back
}

TEST(RateLimitTest, WaitThatOutlastsTheDeadlineFailsAtOnce) {
  RecordingSleeper sleeper;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1min);
  TokenBucket b(0.001, 1, SystemClock(), sleeper.AsSleeper());
  ASSERT_FALSE(b.WaitN(ctx, 1));
  // The next token is 1000s away, past the deadline: refused without waiting.
  Error err = b.WaitN(ctx, 1);
  EXPECT_EQ(err.Text(), "rate: Wait(n=1) would exceed context deadline");
  EXPECT_TRUE(sleeper.Delays().empty());
}

TEST(RateLimitTest, InflightLimitsConcurrencyAndGivesNothingOnCancel) {
  auto inflight = NewInflight(Context::Background(), 2);
  ASSERT_FALSE(inflight->Acquire());
  ASSERT_FALSE(inflight->Acquire());
  auto [ctx, cancel] = WithCancel(Context::Background());
  Weighted sem(1);
  ASSERT_FALSE(sem.Acquire(ctx, 1));
  std::jthread waiter([&] { EXPECT_TRUE(Is(sem.Acquire(ctx, 1), ErrCanceled())); });
  cancel();
  waiter.join();
  sem.Release(1);
  // The cancelled waiter took nothing, so the unit is free again.
  ASSERT_FALSE(sem.Acquire(Context::Background(), 1));
  inflight->Release();
  ASSERT_FALSE(inflight->Acquire());
}

TEST(RateLimitTest, LimitedReaderCapsEachRead) {
  ManualClock clock;
  RecordingSleeper sleeper(&clock);
  std::string data(1 << 20, 'x');
  StringReader src(data);
  auto reader = NewReaderWithLimiter(Context::Background(), src,
                                     NewBytesLimiter(1000, clock.AsClock(), sleeper.AsSleeper()));
  std::string buf(1 << 20, '\0');
  IoResult first = reader->Read(buf);
  EXPECT_EQ(first.n, 262'144u);
  EXPECT_TRUE(sleeper.Delays().empty());  // the bucket starts full
  IoResult second = reader->Read(buf);
  EXPECT_EQ(second.n, 262'144u);
  ASSERT_EQ(sleeper.Delays().size(), 1u);
  EXPECT_EQ(sleeper.Delays()[0], Duration(262'144'000'000));  // 262,144 bytes at 1000 B/s
}

TEST(RateLimitTest, LimitedReaderChargesBytesReadNotBufferRoom) {
  // Small reads into a large buffer: 8 KiB per call, as small files give.
  class Trickle : public Reader {
   public:
    IoResult Read(std::span<char> buf) override {
      size_t n = std::min<size_t>(buf.size(), 8192);
      std::fill_n(buf.data(), n, 'x');
      return {n, Error()};
    }
  } src;
  ManualClock clock;
  RecordingSleeper sleeper(&clock);
  auto reader = NewReaderWithLimiter(Context::Background(), src,
                                     NewBytesLimiter(8192, clock.AsClock(), sleeper.AsSleeper()));
  std::string buf(1 << 20, '\0');
  for (int i = 0; i < 32; ++i) ASSERT_EQ(reader->Read(buf).n, 8192u);  // 256 KiB: the burst
  EXPECT_TRUE(sleeper.Delays().empty());
  ASSERT_EQ(reader->Read(buf).n, 8192u);
  EXPECT_EQ(sleeper.Delays(), std::vector<Duration>{1s});  // 8 KiB at 8 KiB/s
}

}  // namespace
}  // namespace velkor::ratelimit
