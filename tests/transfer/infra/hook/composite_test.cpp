// The command-then-webhook composite over recording hooks.
#include "transfer/infra/hook/composite.hpp"

#include <gtest/gtest.h>

#include "transfer/infra/hook/hook_test_support.hpp"

namespace velkor::hook {
namespace {

ports::HookEvent Event(const std::string& phase) {
  ports::HookEvent e;
  e.Phase = phase;
  e.RunID = "run-1";
  return e;
}

TEST(HookCompositeTest, FailedStartCommandReturnsAloneBeforeTheWebhook) {
  auto command = std::make_shared<RecordingHook>(Error::New("start hook: exit status 1"));
  auto webhook = std::make_shared<RecordingHook>();
  CompositeAdapter hooks(command, webhook);
  EXPECT_EQ(hooks.Fire(Context::Background(), Event("start")).Text(), "start hook: exit status 1");
  EXPECT_TRUE(webhook->Events().empty());
}

TEST(HookCompositeTest, LaterPhasesFireBothAndJoinTheirErrorsCommandFirst) {
  struct Case {
    Error command, webhook;
    const char* want;
  };
  const Case cases[] = {
      {Error(), Error(), ""},
      {Error::New("error hook: exit status 2"), Error(), "error hook: exit status 2"},
      {Error(), Error::New("notify http://h: unexpected status 404"),
       "notify http://h: unexpected status 404"},
      {Error::New("error hook: exit status 2"),
       Error::New("notify http://h: unexpected status 404"),
       "error hook: exit status 2\nnotify http://h: unexpected status 404"},
  };
  for (const Case& c : cases) {
    auto command = std::make_shared<RecordingHook>(c.command);
    auto webhook = std::make_shared<RecordingHook>(c.webhook);
    CompositeAdapter hooks(command, webhook);
    EXPECT_EQ(hooks.Fire(Context::Background(), Event("error")).Text(), c.want);
    EXPECT_EQ(command->Events().size(), 1u);
    EXPECT_EQ(webhook->Events().size(), 1u);
  }
}

TEST(HookCompositeTest, EitherPartMayBeAbsent) {
  auto only = std::make_shared<RecordingHook>(Error::New("notify http://h: unexpected status 500"));
  EXPECT_EQ(CompositeAdapter(nullptr, only).Fire(Context::Background(), Event("start")).Text(),
            "notify http://h: unexpected status 500");
  EXPECT_FALSE(CompositeAdapter(nullptr, nullptr).Fire(Context::Background(), Event("success")));
}

}  // namespace
}  // namespace velkor::hook
