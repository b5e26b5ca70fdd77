/*
 * Tests the Error value. A default-constructed Error is null, converts to false and has empty
 * text. Wrap prefixes context with ": ", and Join keeps the non-null errors, one per line. Is and
 * As search the whole tree of wrapped, joined, cause and typed errors, by identity for Is and by
 * payload type for As.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace velkor {
namespace {

// The sentinel is created once and never freed, so every call returns the same object, and Is
// compares identity rather than text.
const Error& ErrSentinel() {
  static const Error* e = new Error(Error::New("sentinel"));
  return *e;
}

struct Payload {
  int code;
};

TEST(ErrorTest, NullMeansNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Text(), "");
  // Wrapping or joining only null errors gives a null error, so a success can be passed through
  // without a check first.
  EXPECT_FALSE(Wrap(Error(), "ctx"));
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(ErrorTest, WrapJoinAndIsThroughTheWholeTree) {
  Error wrapped = Wrap(Wrap(ErrSentinel(), "inner"), "outer");
  EXPECT_EQ(wrapped.Text(), "outer: inner: sentinel");
  EXPECT_TRUE(Is(wrapped, ErrSentinel()));

  Error joined = Join({Error::New("a"), Error(), wrapped});
  // The null member of the join is dropped and leaves no empty line.
  EXPECT_EQ(joined.Text(), "a\nouter: inner: sentinel");
  EXPECT_TRUE(Is(joined, ErrSentinel()));

  // Same text is not the same error: identity decides.
  EXPECT_FALSE(Is(Error::New("sentinel"), ErrSentinel()));
}

TEST(ErrorTest, AsFindsTypedPayloadDeepInChain) {
  Error typed = Error::Typed(Payload{7}, "typed", {ErrSentinel()});
  Error chain = Join({Error::New("x"), Wrap(typed, "ctx")});
  const Payload* p = As<Payload>(chain);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->code, 7);
  EXPECT_TRUE(Is(chain, ErrSentinel()));
  EXPECT_EQ(As<Payload>(Error::New("plain")), nullptr);
  EXPECT_EQ(As<Payload>(Error()), nullptr);
}

TEST(ErrorTest, WithCauseKeepsOwnTextAndCause) {
  // WithCause keeps its own text without appending the cause's, yet Is still finds the cause
  // through it.
  Error e = Error::WithCause("crontab -l: exit 1: boom", ErrSentinel());
  EXPECT_EQ(e.Text(), "crontab -l: exit 1: boom");
  EXPECT_TRUE(Is(e, ErrSentinel()));
}

}  // namespace
}  // namespace velkor
