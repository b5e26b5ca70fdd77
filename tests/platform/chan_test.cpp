/*
 * Tests the Chan channel: buffered and capacity-zero hand-off sends, closing, cancellation through
 * a Context, and many concurrent producers and consumers run in TaskGroups. Across these tests,
 * Recv yields std::nullopt once the channel is closed and drained or its context is cancelled, and
 * Send returns false once the channel is closed or the send is cancelled.
 */
#include "platform/chan.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/group.hpp"

namespace velkor {
namespace {

TEST(ChanTest, ClosedChannelYieldsBufferedItemsThenClosed) {
  Chan<int> ch(3);
  ASSERT_TRUE(ch.Send(1));
  ASSERT_TRUE(ch.Send(2));
  ch.Close();
  EXPECT_FALSE(ch.Send(3));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  // Once closed and drained, every further Recv keeps returning nullopt.
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.Recv(), std::nullopt);
}

TEST(ChanTest, HandOffWaitsForReceiver) {
  // Capacity zero: Send blocks until a receiver takes the value, so sent can only be true after
  // Recv returned.
  Chan<int> ch(0);
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(42));
    sent = true;
  });
  // The value is delivered exactly once, to this receiver.
  EXPECT_EQ(ch.Recv(), 42);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(ChanTest, CancelledSendWithdrawsTheValue) {
  Chan<int> ch(0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel comes from another thread while Send blocks with no receiver; the value must be
  // withdrawn, so a later TryRecv finds nothing.
  std::jthread canceller([&] { cancel(); });
  EXPECT_FALSE(ch.Send(ctx, 7));
  canceller.join();
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(ChanTest, CancelledRecvReturnsNothing) {
  Chan<int> ch(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The context is cancelled before the call, so Recv returns nullopt even though the buffer has
  // room.
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
  EXPECT_TRUE(ctx.Done());
}

TEST(ChanTest, ManyProducersAndConsumersLoseNothing) {
  for (size_t cap : {size_t{0}, size_t{4}}) {
    Chan<int> ch(cap);
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    {
      TaskGroup consumers;
      for (int c = 0; c < 4; ++c) {
        consumers.Go([&] {
          while (auto v = ch.Recv()) {
            sum += *v;
            ++count;
          }
        });
      }
      TaskGroup producers;
      for (int p = 0; p < 4; ++p) {
        producers.Go([&, p] {
          for (int i = 1; i <= 500; ++i) ASSERT_TRUE(ch.Send(p * 1000 + i));
        });
      }
      producers.Wait();
      // Close only after every producer finished, so no Send fails and the consumers' loops end
      // once the channel is drained.
      ch.Close();
    }
    EXPECT_EQ(count, 2000);
    // Values are p*1000+i: the i parts sum to 4 × 125,250 = 501,000 and the p parts to 1000 × 500
    // × 6 = 3,000,000, so 3,501,000 in all across 2,000 values.
    EXPECT_EQ(sum, 4 * (500 * 501 / 2) + 1000 * 500 * (0 + 1 + 2 + 3));
  }
}

}  // namespace
}  // namespace velkor
