/*
 * Tests cancellation trees built with WithCancel, WithDeadline and WithTimeout. Cancelling a
 * context reaches every descendant but never its parent. A child of an already cancelled parent
 * starts done. A child's deadline is never later than its parent's. SleepFor returns early with
 * the context's error instead of waiting out its duration.
 */
#include "platform/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, ChildCancelledWithParentNotTheOtherWay) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);

  // Cancelling the middle of the three-level chain ends the child and the grandchild and leaves
  // the parent live with a null Err.
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(parent.Err());

  // The sibling is made from the still-live parent after the child's cancel, so only the parent's
  // cancel can end it.
  auto [sibling, cancel_sibling] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(sibling.Done());
  EXPECT_TRUE(Is(sibling.Err(), ErrCanceled()));
  EXPECT_EQ(sibling.Err().Text(), "context canceled");
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
}

TEST(ContextTest, DeadlineExpiresAndIsInherited) {
  // A deadline one second in the past gives a context that is already done when it is created.
  auto [past, c1] = WithDeadline(Context::Background(), Instant::Now().Add(-1s));
  EXPECT_TRUE(past.Done());
  EXPECT_EQ(past.Err().Text(), "context deadline exceeded");

  Instant soon = Instant::Now().Add(1h);
  auto [parent, c2] = WithDeadline(Context::Background(), soon);
  // The child asks for two hours, but the parent's one hour comes sooner, so Deadline reports the
  // parent's instant.
  auto [child, c3] = WithDeadline(parent, Instant::Now().Add(2h));
  EXPECT_EQ(child.Deadline(), soon);  // the earlier deadline wins
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(Context::Background().Deadline().IsZero());
}

TEST(ContextTest, SleepForEndsWhenCancelled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The jthread runs cancel concurrently and is joined when it leaves scope, so cancel may come
  // before or after SleepFor starts; either order must end in ErrCanceled.
  std::jthread canceller([&] { cancel(); });
  // Returns once cancelled; the hour is never waited.
  Error err = SleepFor(ctx, 1h);
  EXPECT_TRUE(Is(err, ErrCanceled()));
}

TEST(ContextTest, SleepForHonoursAShortDeadline) {
  // The one-millisecond timeout ends the hour-long sleep with deadline exceeded, not canceled.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  EXPECT_TRUE(Is(SleepFor(ctx, 1h), ErrDeadlineExceeded()));
}

}  // namespace
}  // namespace velkor
