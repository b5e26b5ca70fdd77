// The per-object hook observer: forwarding to the metrics port, and the
// "object" events it derives from worker events.
#include "transfer/infra/hook/observer.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "transfer/infra/hook/command.hpp"
#include "transfer/infra/hook/hook_test_support.hpp"

namespace velkor::hook {
namespace {

using testing::FakeObservability;

TEST(HookObserverTest, ForwardsEverythingToTheInnerPort) {
  auto inner = std::make_shared<FakeObservability>();
  auto hooks = std::make_shared<RecordingHook>();
  auto obs = NewObjectHookObserver(inner, hooks);
  obs->IncCounter("objects", {{"status", "failed"}});
  obs->ObserveHistogram("latency", 0.5, {{"dir", "write"}});
  obs->SetGauge("objects_total", 7, {{"run_id", "r"}});
  ports::Payload started = {{"type", "task_started"}, {"key", "a"}};
  EXPECT_FALSE(obs->LogEvent("r", started));
  EXPECT_EQ(inner->CounterTotal("objects"), 1);
  ASSERT_EQ(inner->Histograms().size(), 1u);
  EXPECT_EQ(inner->Gauge("objects_total", {{"run_id", "r"}}), 7);
  EXPECT_EQ(inner->Events(), std::vector<ports::Payload>{started});
  EXPECT_TRUE(hooks->Events().empty());
}

TEST(HookObserverTest, WorkerEventsBecomeObjectEvents) {
  struct Case {
    const char* name;
    ports::Payload payload;
    std::optional<ports::HookEvent> want;
  };
  auto object = [](std::string status, std::string key, std::string version, int64_t size,
                   std::string error) {
    ports::HookEvent e;
    e.Phase = "object";
    e.RunID = "run-1";
    e.Status = std::move(status);
    e.Key = std::move(key);
    e.VersionID = std::move(version);
    e.Size = size;
    if (!error.empty()) e.Error = Error::New(error);
    return e;
  };
  const Case cases[] = {
      {"finished",
       {{"type", "task_finished"},
        {"key", "a"},
        {"bytes", 5},
        {"duration", 0.1},
        {"multipart", false},
        {"thread_id", "Thread - 1"},
        {"version_id", "v1"}},
       object("completed", "a", "v1", 5, "")},
      {"failed carries no size",
       {{"type", "task_failed"}, {"key", "b"}, {"error", "disk full"}, {"thread_id", "Thread - 2"}},
       object("failed", "b", "", 0, "disk full")},
      {"empty error text is no error",
       {{"type", "task_failed"}, {"key", "c"}, {"error", ""}},
       object("failed", "c", "", 0, "")},
      {"fields of other types are left out",
       {{"type", "task_finished"}, {"key", 7}, {"version_id", nullptr}, {"bytes", 1.5}},
       object("completed", "", "", 0, "")},
      {"other event", {{"type", "task_started"}, {"key", "a"}}, std::nullopt},
      {"type not a text", {{"type", 1}}, std::nullopt},
      {"not an object", ports::Payload::array({"task_finished"}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<FakeObservability>();
    auto hooks = std::make_shared<RecordingHook>(Error::New("object hook: exit status 1"));
    ObjectHookObserver obs(inner, hooks);
    // The hook's failure is not the event's.
    EXPECT_FALSE(obs.LogEvent("run-1", c.payload)) << c.name;
    EXPECT_EQ(inner->Events().size(), 1u) << c.name;
    auto got = hooks->Events();
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    const ports::HookEvent& w = *c.want;
    EXPECT_EQ(got[0].Phase, w.Phase) << c.name;
    EXPECT_EQ(got[0].RunID, w.RunID) << c.name;
    EXPECT_EQ(got[0].Status, w.Status) << c.name;
    EXPECT_EQ(got[0].Key, w.Key) << c.name;
    EXPECT_EQ(got[0].VersionID, w.VersionID) << c.name;
    EXPECT_EQ(got[0].Size, w.Size) << c.name;
    EXPECT_EQ(got[0].Error.Text(), w.Error.Text()) << c.name;
    EXPECT_EQ(got[0].SourceURI, "") << c.name;
    EXPECT_FALSE(got[0].Stats.has_value()) << c.name;
    EXPECT_TRUE(got[0].FinishedAt.IsZero()) << c.name;
  }
}

// An inner port whose event log fails.
class FailingLog : public FakeObservability {
 public:
  Error LogEvent(const std::string& run_id, const ports::Payload& payload) override {
    (void)FakeObservability::LogEvent(run_id, payload);
    return Error::New("log full");
  }
};

TEST(HookObserverTest, ReturnsTheInnerResultAndStillFires) {
  auto hooks = std::make_shared<RecordingHook>();
  ObjectHookObserver obs(std::make_shared<FailingLog>(), hooks);
  EXPECT_EQ(obs.LogEvent("r", {{"type", "task_finished"}, {"key", "a"}}).Text(), "log full");
  EXPECT_EQ(hooks->Events().size(), 1u);
}

TEST(HookObserverTest, ObjectCommandSeesTheObjectInItsEnvironment) {
  OutputFile out;
  auto command = std::make_shared<CommandAdapter>(
      std::map<std::string, std::string>{
          {"object", R"(printf '%s|%s|%s|%s|%s|%s|%s\n' "$VELKOR_STATUS" "$VELKOR_KEY" )"
                     R"("$VELKOR_SIZE" "${VELKOR_VERSION_ID-unset}" "$VELKOR_ERROR" )"
                     R"("$VELKOR_SOURCE" "$VELKOR_DESTINATION")"}},
      std::make_shared<shellRunner>(), out.fd());
  ObjectHookObserver obs(std::make_shared<FakeObservability>(), command);
  (void)obs.LogEvent("r", {{"type", "task_finished"}, {"key", "a b"}, {"bytes", 12}});
  (void)obs.LogEvent(
      "r", {{"type", "task_failed"}, {"key", "c"}, {"version_id", "v9"}, {"error", "disk full"}});
  EXPECT_EQ(out.Read(), "completed|a b|12|unset|||\nfailed|c|0|v9|disk full||\n");
}

}  // namespace
}  // namespace velkor::hook
