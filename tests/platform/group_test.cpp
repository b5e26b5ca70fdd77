/*
 * Tests ErrGroup. Every task started with Go receives the group's context. The first error any
 * task returns cancels that context for the others, and Wait returns that error. When all tasks
 * succeed, Wait returns a null error.
 */
#include "platform/group.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/chan.hpp"

namespace velkor {
namespace {

TEST(ErrGroupTest, FirstErrorCancelsOthersAndIsReturned) {
  ErrGroup g(Context::Background());
  Error boom = Error::New("boom");
  std::atomic<bool> saw_cancel{false};
  g.Go([&](const Context& ctx) {
    // The channel has no buffer and nothing ever sends on it, so Recv can return only through the
    // group's cancellation.
    Chan<int> never(0);
    never.Recv(ctx);  // blocks until the group is cancelled
    saw_cancel = ctx.Done();
    return ctx.Err();
  });
  g.Go([&](const Context&) { return boom; });
  Error err = g.Wait();
  EXPECT_TRUE(err == boom);
  EXPECT_TRUE(saw_cancel);
}

TEST(ErrGroupTest, NoLostErrorUnderRaces) {
  // Two hundred rounds, because the four tasks fail at nearly the same moment; every round must
  // still report one of their errors.
  for (int round = 0; round < 200; ++round) {
    ErrGroup g(Context::Background());
    std::atomic<int> go{0};
    std::vector<Error> errs;
    for (int i = 0; i < 4; ++i) errs.push_back(Error::New("err " + std::to_string(i)));
    for (int i = 0; i < 4; ++i) {
      g.Go([&, i](const Context&) {
        ++go;
        // Spin until all four tasks are running, so their errors arrive as close together as
        // possible.
        while (go.load() < 4) {
        }
        return errs[i];
      });
    }
    Error err = g.Wait();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err == errs[0] || err == errs[1] || err == errs[2] || err == errs[3]);
    // The failure also cancels the group's own context, seen through Ctx.
    EXPECT_TRUE(g.Ctx().Done());
  }
}

TEST(ErrGroupTest, AllSucceed) {
  ErrGroup g(Context::Background());
  std::atomic<int> n{0};
  for (int i = 0; i < 8; ++i) g.Go([&](const Context&) {
      ++n;
      return Error();
    });
  EXPECT_FALSE(g.Wait());
  EXPECT_EQ(n, 8);
}

}  // namespace
}  // namespace velkor
