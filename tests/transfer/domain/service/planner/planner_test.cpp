/*
 * Exercises the Planner directly: how many classifiers it runs, whether they really run at once,
 * how the request limiter paces listing, and how errors, cancellation and empty listings reach the
 * caller. Most cases go through testutil::RunPlan, which drains the task queue, waits for the run
 * and keeps at most one error. One case reads the run's channels by hand to check what is
 * delivered after the first error.
 */
#include "transfer/domain/service/planner/planner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <set>

#include "transfer/domain/service/planner/planner_test_util.hpp"

namespace velkor::planner {
namespace {

using namespace std::chrono_literals;
using testutil::Fixture;
using testutil::Header;
using testutil::RunPlan;

void AddObjects(testing::FakeSource& source, int n) {
  // Keys are "key-0" through "key-(n-1)", each holding the one-byte content "x".
  for (int i = 0; i < n; ++i) source.Add(Header("key-" + std::to_string(i)), "x");
}

TEST(PlannerTest, ClassifierCount) {
  struct Case {
    int requested;
    std::optional<std::string> mode;
    int want;
  };
  // A requested count of zero or below becomes 1, and any version filter other than "latest"
  // forces a single classifier whatever was requested, e.g. {8, "since"} gives 1 while {8,
  // "latest"} keeps 8.
  const Case cases[] = {
      {0, std::nullopt, 1}, {-3, std::nullopt, 1}, {4, std::nullopt, 4}, {8, "all", 1},
      {8, "since", 1},      {8, "asof", 1},        {8, "latest", 8},  // "latest" is no filter at
                                                                      // all
  };
  for (const Case& c : cases) {
    Fixture f;
    AddObjects(*f.source, 3);
    Planner p = f.NewPlanner();
    p.PlanParallel = c.requested;
    // The filter's time is Unix second 1; the mode comes from the case.
    if (c.mode) p.VersionFilter = ports::VersionFilter{*c.mode, Instant::FromUnix(1), {}};
    auto out = RunPlan(p);
    // Parallelism is read from the run as soon as Plan returns.
    EXPECT_EQ(out.parallelism, c.want) << c.requested << " " << c.mode.value_or("none");
    EXPECT_FALSE(out.err);
    EXPECT_EQ(out.tasks.size(), 3u);
  }
}

// Holds every Stat until `want` callers are inside at once, which only that
// many concurrent classifiers can achieve. The wait is bounded so a missing
// classifier fails the test instead of hanging it.
class GateSink : public testing::FakeSink {
 public:
  explicit GateSink(int want) : want_(want) {}
  // Each caller counts itself in, raises the recorded peak and waits until the peak reaches want_.
  // If fewer classifiers run at once, every call waits the full 30 seconds and MaxInside stays
  // below want_.
  Result<std::optional<ports::ObjectHeader>> Stat(const Context& ctx,
                                                  const std::string& key) override {
    {
      std::unique_lock<std::mutex> l(mu_);
      ++inside_;
      max_inside_ = std::max(max_inside_, inside_);
      cv_.notify_all();
      cv_.wait_for(l, 30s, [&] { return max_inside_ >= want_; });
      // The caller leaves the count inside the lock, and the real Stat then runs after the lock is
      // released.
      --inside_;
    }
    return FakeSink::Stat(ctx, key);
  }
  int MaxInside() {
    std::lock_guard<std::mutex> l(mu_);
    return max_inside_;
  }

 private:
  const int want_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  int max_inside_ = 0;
};

TEST(PlannerTest, ClassifiesInParallelAndDeliversEveryObjectOnce) {
  Fixture f;
  auto sink = std::make_shared<GateSink>(4);
  f.sink = sink;
  AddObjects(*f.source, 500);
  Planner p = f.NewPlanner();
  p.Sink = sink;
  p.PlanParallel = 4;
  auto out = RunPlan(p);
  ASSERT_FALSE(out.err);
  // A peak of exactly 4 shows that four Stat calls were in flight together.
  EXPECT_EQ(sink->MaxInside(), 4);
  std::set<std::string> keys;
  for (const auto& t : out.tasks) keys.insert(t.Key);
  EXPECT_EQ(out.tasks.size(), 500u);
  // A set of 500 distinct keys next to 500 tasks shows no object was lost or delivered twice.
  EXPECT_EQ(keys.size(), 500u);
}

TEST(PlannerTest, ListingIsPacedByTheRequestLimiter) {
  struct Case {
    double rps;
    int objects;
    size_t waits;                 // objects beyond the burst
    Duration min_wait, max_wait;  // each wait is about one token's time
  };
  // A rate of 0 turns pacing off. At 2.7 per second one token takes 1s / 2.7 ≈ 370'370'370ns, and
  // a burst of 2 leaves 3 of 5 objects waiting. At 0.5 per second a token takes 2s, and a burst of
  // 100 leaves only the 101st object waiting.
  const Case cases[] = {
      {0, 20, 0, 0s, 0s},                         // unpaced
      {2.7, 5, 3, 370'370'000ns, 370'371'000ns},  // burst 2
      {0.5, 101, 1, 2s, 2s},                      // burst 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rps);
    testing::ManualClock clock;
    testing::RecordingSleeper sleeper(&clock);
    Fixture f;
    AddObjects(*f.source, c.objects);
    Planner p = f.NewPlanner();
    p.TargetRPS = c.rps;
    // The limiter reads the manual clock and waits through the recording sleeper, whose Delays()
    // the case checks.
    p.LimiterClock = clock.AsClock();
    p.LimiterSleeper = sleeper.AsSleeper();
    auto out = RunPlan(p);
    ASSERT_FALSE(out.err);
    EXPECT_EQ(out.tasks.size(), static_cast<size_t>(c.objects));
    auto delays = sleeper.Delays();
    ASSERT_EQ(delays.size(), c.waits);
    for (Duration d : delays) {
      EXPECT_GE(d, c.min_wait);
      EXPECT_LE(d, c.max_wait);
    }
  }
}

TEST(PlannerTest, FirstErrorStopsThePassAndQueuedTasksAreStillDelivered) {
  Fixture f;
  f.source->Add(Header("a"), "x");
  f.source->Add(Header("b:c"), "x");
  f.source->Add(Header("d"), "x");
  f.sink->unsupported_keys.insert("b:c");
  Planner p = f.NewPlanner();
  // With "fail", the unsupported key "b:c" becomes an error instead of a skipped task.
  p.UnsupportedKeyAction = "fail";
  auto run = p.Plan(Context::Background(), "run-1");
  // Nothing is drained until the error is out: "a" waits in the task queue.
  std::optional<Error> err = run->Errors().Recv();
  ASSERT_TRUE(err.has_value());
  // A prefix check: the error text must start with this message.
  EXPECT_EQ(err->Text().rfind("unsupported key for destination: b:c", 0), 0u) << err->Text();
  std::vector<std::string> keys;
  while (auto batch = run->Tasks().Recv()) {
    for (const auto& t : *batch) keys.push_back(t.Key);
  }
  // Only "a", queued before the failure, is delivered; "d" never becomes a task.
  EXPECT_EQ(keys, std::vector<std::string>{"a"});
  run->Wait();
  EXPECT_FALSE(run->Errors().Recv().has_value());  // closed, no cancellation queued after it
}

TEST(PlannerTest, ListingErrorsAreReportedUnchanged) {
  Fixture f;
  Error cause = Error::New("SlowDown");
  // The listing error carries a resume point that starts after "k", which must still be present
  // after the planner reports it.
  f.source->list_error = ports::NewErrList(cause, ports::ListInput{"k", {}, "", "", nullptr});
  auto out = RunPlan(f.NewPlanner());
  EXPECT_TRUE(out.tasks.empty());
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.Text(), "SlowDown");
  // The planner passes the ErrList through without wrapping it, so As<> can still find it.
  ASSERT_NE(As<ports::ErrList>(out.err), nullptr);
  EXPECT_EQ(As<ports::ErrList>(out.err)->ResumeFrom.StartAfter, "k");
}

TEST(PlannerTest, EmptyListingClosesBothQueuesEmpty) {
  Fixture f;
  auto out = RunPlan(f.NewPlanner());
  EXPECT_TRUE(out.tasks.empty());
  // Both queues end empty and closed, so the drain loop in RunPlan finishes.
  EXPECT_FALSE(out.err);
}

// Blocks every Stat until the plan is cancelled, except for "bad", which
// fails: the classifiers that notice the cancellation race to report it.
class CancelRaceSink : public testing::FakeSink {
 public:
  Result<std::optional<ports::ObjectHeader>> Stat(const Context& ctx,
                                                  const std::string& key) override {
    // "bad" fails at once; every other key blocks until the plan's context ends.
    if (key == "bad") return Fail(Error::New("stat bad: access denied"));
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    // The predicate never turns true, so only the context ending wakes this wait.
    ctx.Wait(cv, l, [] { return false; });
    return Fail(ctx.Err());
  }
};

TEST(PlannerTest, TheFirstErrorIsReportedNotTheCancellationsItCauses) {
  // Repeated because the order in which classifiers notice the cancellation changes from run to
  // run.
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    f.sink = std::make_shared<CancelRaceSink>();
    f.source->Add(Header("ok1"), "x");
    f.source->Add(Header("ok2"), "x");
    f.source->Add(Header("ok3"), "x");
    f.source->Add(Header("bad"), "x");
    Planner p = f.NewPlanner();
    p.PlanParallel = 4;
    auto out = RunPlan(p);
    // The access-denied failure must win every round over the cancellations it sets off in the
    // other classifiers.
    ASSERT_EQ(out.err.Text(), "stat bad: access denied") << "round " << round;
    // The other three objects are cancelled mid-Stat, so none becomes a task.
    EXPECT_TRUE(out.tasks.empty());
  }
}

TEST(PlannerTest, CallerCancellationIsReported) {
  Fixture f;
  AddObjects(*f.source, 10);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before Plan is called.
  cancel();
  auto out = RunPlan(f.NewPlanner(), ctx);
  EXPECT_TRUE(Is(out.err, ErrCanceled()));
}

}  // namespace
}  // namespace velkor::planner
