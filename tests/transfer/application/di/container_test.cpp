// The containers are assembled by the composition root and tested beside it.
#include "transfer/application/container.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/domain/service/planner/plan_full_sync.hpp"
#include "transfer/domain/service/queue/queue.hpp"
#include "transfer/domain/service/worker/worker.hpp"
#include "transfer/infra/observ/logger_chain.hpp"

namespace velkor::application {
namespace {

// Builds an input with every field set. Runs and Tasks share one fake repository, so both roles
// point at the same object. Each case below starts from a fresh copy of this input and removes
// fields from it.
CommandContainerInput Complete() {
  auto repo = std::make_shared<testing::FakeTaskRepository>();
  CommandContainerInput in;
  in.Runs = repo;
  in.Tasks = repo;
  in.Source = std::make_shared<testing::FakeSource>();
  in.Sink = std::make_shared<testing::FakeSink>();
  in.Observ = std::make_shared<testing::FakeObservability>();
  in.Worker = worker::NewWorker();
  in.Progress = progression::NewTracker(Instant::Now());
  in.Planner = planner::NewFullSyncService();
  in.Queue = std::make_shared<queue::QueueService>();
  return in;
}

TEST(AppCommandContainerTest, RefusesMissingItemsInOrder) {
  struct Case {
    std::function<void(CommandContainerInput&)> drop;
    const char* error;
  } cases[] = {
      {[](auto& in) {
         // This case drops both Runs and Worker, yet expects only the runs message.
         // NewCommandContainer therefore reports the first missing item in its check order, and
         // Runs is checked before Worker.
         in.Runs = nullptr;
         in.Worker = nullptr;
       },
       "runs repository is required"},
      {[](auto& in) { in.Tasks = nullptr; }, "tasks repository is required"},
      {[](auto& in) { in.Source = nullptr; }, "source port is required"},
      {[](auto& in) { in.Sink = nullptr; }, "sink port is required"},
      {[](auto& in) { in.Observ = nullptr; }, "observability port is required"},
      {[](auto& in) { in.Worker = nullptr; }, "worker is required"},
      {[](auto& in) { in.Progress = nullptr; }, "progression tracker is required"},
      {[](auto& in) { in.Planner = nullptr; }, "full sync planner is required"},
      {[](auto& in) { in.Queue = nullptr; }, "saved plan queue is required"},
  };
  // Each case rebuilds the input, so a field dropped in one case does not leak into the next.
  // ASSERT_FALSE ends the whole test on the first case that builds.
  for (const Case& c : cases) {
    CommandContainerInput in = Complete();
    c.drop(in);
    auto r = NewCommandContainer(in);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // With nothing dropped the container builds. The sync use case receives the very sink pointer
  // that was passed in, and it gets a Clock even though the input supplies none.
  CommandContainerInput in = Complete();
  auto sink = in.Sink;
  auto r = NewCommandContainer(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Sync->Sink, sink);
  EXPECT_TRUE(r->Sync->Clock);  // absent clock: the system clock
}

// Opens a sqlite state store inside a temporary directory before each test and closes it
// afterwards.
class AppServerContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = state::NewState("sqlite", tmp_.str() + "/state.db");
    ASSERT_TRUE(store) << store.error().Text();
    store_ = *store;
  }
  void TearDown() override {
    // store_ stays null when SetUp failed, so Close is only called on a store that was opened. Its
    // result is discarded.
    if (store_) (void)store_->Close();
  }
  // The fields are positional. The two nullptr slots are left unset, and "run-1" is the RunID that
  // StatusQuery reports later.
  ServerContainerConfig Config(Duration drain) {
    return ServerContainerConfig{
        "127.0.0.1:0", drain,   store_,  observ::NewMetrics(std::make_shared<observ::NoopLogger>()),
        nullptr,       nullptr, "run-1", "src",
        "dst"};
  }

  testing::TempDir tmp_;
  std::shared_ptr<state::Store> store_;
};

// Store and Metrics are both missing, but only the store message comes back, so the store is
// checked first. Restoring the store brings out the metrics message. The config is rebuilt before
// the RunID check so that metrics is present again.
TEST_F(AppServerContainerTest, RequiredItems) {
  auto cfg = Config(Duration::zero());
  cfg.Store = nullptr;
  cfg.Metrics = nullptr;
  EXPECT_EQ(NewServerContainer(cfg).error().Text(), "state store is required");
  cfg.Store = store_;
  EXPECT_EQ(NewServerContainer(cfg).error().Text(), "observability metrics are required");
  cfg = Config(Duration::zero());
  cfg.RunID = "";
  EXPECT_EQ(NewServerContainer(cfg).error().Text(), "run ID is required");
}

TEST_F(AppServerContainerTest, DrainTimeDefaultsToFifteenSeconds) {
  using std::chrono::seconds;
  struct Case {
    Duration configured;
    Duration drained;
  } cases[] = {
      {Duration::zero(), seconds(15)}, {seconds(-2), seconds(15)}, {seconds(3), seconds(3)}};
  for (const Case& c : cases) {
    std::vector<Duration> waits;
    // The second argument replaces the drain wait. It records each duration and returns an empty
    // Error, so the test never sleeps.
    auto sc = NewServerContainer(Config(c.configured), [&](const Context&, Duration d) {
      waits.push_back(d);
      return Error();
    });
    ASSERT_TRUE(sc) << sc.error().Text();
    EXPECT_EQ(sc->StatusQuery->RunID, "run-1");
    // Start returns an Error, and a falsy one means success.
    ASSERT_FALSE(sc->Status->Start(Context::Background()));
    sc->Status->NotifyDone();
    // NotifyDone causes exactly one wait, using the effective drain duration.
    EXPECT_EQ(waits, std::vector<Duration>{c.drained});
  }
}

}  // namespace
}  // namespace velkor::application
