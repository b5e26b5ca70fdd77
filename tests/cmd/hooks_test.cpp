/*
 * Checks runWithHooks, which fires a start hook, runs the work, then fires a success or error hook
 * and a finally hook, giving each closing event a fresh stats read and clock reading. The fixture
 * keeps one RecordingHooks and one FakeObservability, so tests can inspect the fired events in
 * order and the hook_failed events logged for hooks that fail. A failing start hook stops the run,
 * while failures of later hooks are only logged.
 */
#include "cmd/hooks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/fakes.hpp"

namespace velkor::cmd {
namespace {

// Records every event and fails the phases it is told to.
class RecordingHooks : public ports::HookPort {
 public:
  // Stores the event and whether ctx was already done when it fired, then fails with the text
  // listed for this phase in fail, or returns an empty Error if the phase has no entry.
  Error Fire(const Context& ctx, const ports::HookEvent& event) override {
    events.push_back(event);
    cancelled.push_back(ctx.Done());
    auto it = fail.find(event.Phase);
    return it == fail.end() ? Error() : Error::New(it->second);
  }
  std::vector<ports::HookEvent> events;
  std::vector<bool> cancelled;
  std::map<std::string, std::string> fail;
};

struct HookSequenceFixture {
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  testing::FakeObservability observ;
  int stats_calls = 0;
  // Each clock call adds 1000 before returning, so the first reading is 2000 ns and the next 3000
  // ns, which gives later events a strictly later FinishedAt.
  int64_t clock_ns = 1'000;
  hookRun desc{"run-1", "s3://src", "/dst", false};

  Error Run(Error run_err, bool* ran = nullptr, const Context& ctx = Context::Background()) {
    return runWithHooks(
        ctx, hooks, observ, desc,
        [this] {
          ++stats_calls;
          ports::HookStats s;
          s.ObjectsTotal = stats_calls;  // tells the two reads apart
          return s;
        },
        [&] {
          if (ran) *ran = true;
          return run_err;
        },
        [this] { return Instant::FromUnixNano(clock_ns += 1'000); });
  }
};

// In plan-only mode both closing events carry status planned; the start event has no status, stats
// or finish time, success gets the first stats read (1) and finally the second (2).
TEST(CmdRunWithHooksTest, SuccessFiresSuccessThenFinallyWithFreshReads) {
  HookSequenceFixture f;
  f.desc.PlanOnly = true;
  ASSERT_FALSE(f.Run(Error()));
  ASSERT_EQ(f.hooks->events.size(), 3u);
  const auto& start = f.hooks->events[0];
  EXPECT_EQ(start.Phase, "start");
  EXPECT_EQ(start.Status, "");
  EXPECT_FALSE(start.Stats.has_value());
  EXPECT_TRUE(start.FinishedAt.IsZero());
  const auto& success = f.hooks->events[1];
  const auto& fin = f.hooks->events[2];
  EXPECT_EQ(success.Phase, "success");
  EXPECT_EQ(fin.Phase, "finally");
  for (const auto& ev : f.hooks->events) {
    EXPECT_EQ(ev.RunID, "run-1");
    EXPECT_EQ(ev.SourceURI, "s3://src");
    EXPECT_EQ(ev.DestURI, "/dst");
    EXPECT_EQ(ev.Key, "");
  }
  EXPECT_EQ(success.Status, "planned");
  EXPECT_EQ(fin.Status, "planned");
  EXPECT_EQ(success.Stats->ObjectsTotal, 1);
  EXPECT_EQ(fin.Stats->ObjectsTotal, 2);
  EXPECT_LT(success.FinishedAt, fin.FinishedAt);
  EXPECT_TRUE(f.observ.EventsOfType("hook_failed").empty());
}

// The run's own error comes back unchanged; the failures of the error and finally hooks surface
// only as hook_failed events, in firing order.
TEST(CmdRunWithHooksTest, FailingRunKeepsItsErrorWhenLaterHooksFailToo) {
  HookSequenceFixture f;
  f.hooks->fail = {{"error", "error hook broke"}, {"finally", "finally hook broke"}};
  Error run_err = Error::New("boom");
  Error got = f.Run(run_err);
  EXPECT_EQ(got, run_err);
  ASSERT_EQ(f.hooks->events.size(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(f.hooks->events[i].Status, "failed");
    EXPECT_EQ(f.hooks->events[i].Error, run_err);
  }
  EXPECT_EQ(f.hooks->events[1].Phase, "error");
  auto failed = f.observ.EventsOfType("hook_failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["phase"], "error");
  EXPECT_EQ(failed[0]["error"], "error hook broke");
  EXPECT_EQ(failed[1]["phase"], "finally");
}

// The start hook's error comes back behind a "pre-sync hook failed: " prefix, the run is never
// called and stats are never read.
TEST(CmdRunWithHooksTest, FailingStartHookSkipsTheRun) {
  HookSequenceFixture f;
  f.hooks->fail = {{"start", "start hook: exit status 3"}};
  bool ran = false;
  Error got = f.Run(Error(), &ran);
  EXPECT_EQ(got.Text(), "pre-sync hook failed: start hook: exit status 3");
  EXPECT_FALSE(ran);
  EXPECT_EQ(f.hooks->events.size(), 1u);
  EXPECT_EQ(f.stats_calls, 0);
}

// The run cancels the command's context, yet the success and finally hooks still see a context
// that is not done; this call also passes no clock function.
TEST(CmdRunWithHooksTest, LaterHooksIgnoreTheEndOfTheCommandsContext) {
  HookSequenceFixture f;
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  auto run = [&] {
    ran = true;
    cancel();
    return Error();
  };
  ASSERT_FALSE(runWithHooks(
      ctx, f.hooks, f.observ, f.desc, [] { return ports::HookStats{}; }, run));
  EXPECT_TRUE(ran);
  ASSERT_EQ(f.hooks->cancelled.size(), 3u);
  EXPECT_FALSE(f.hooks->cancelled[1]);
  EXPECT_FALSE(f.hooks->cancelled[2]);
}

// With null hooks the run's result is returned as is, stats are never read and nothing is logged.
TEST(CmdRunWithHooksTest, NoHooksRunsDirectly) {
  testing::FakeObservability observ;
  int stats_calls = 0;
  Error run_err = Error::New("x");
  Error got = runWithHooks(
      Context::Background(), nullptr, observ, hookRun{},
      [&] {
        ++stats_calls;
        return ports::HookStats{};
      },
      [&] { return run_err; });
  EXPECT_EQ(got, run_err);
  EXPECT_EQ(stats_calls, 0);
  EXPECT_TRUE(observ.Events().empty());
}

}  // namespace
}  // namespace velkor::cmd
