/*
 * Feeds JSON events straight into the dashboard's eventHandler and inspects the panes of the
 * uiLayout it updates. The fixture sizes the layout to 120 by 60 and binds the handler to the
 * English catalog. The handler also gets a clock that reads now_, so start times are predictable.
 * Tests check which events reach the general log and how they are rendered, and how run-level
 * events move the status bar. They also check how transfer and verification events feed the
 * statistics, the upload lines and the speed buckets.
 */
#include "transfer/infra/observ/console_ui/handler.hpp"

#include <gtest/gtest.h>

#include "transfer/domain/model/stats_json.hpp"

namespace velkor::console_ui {
namespace {

using nlohmann::json;

class DashboardHandlerTest : public ::testing::Test {
 protected:
  DashboardHandlerTest() {
    layout_.resize(120, 60);  // a log of 13 lines
  }
  void Handle(const json& payload, const std::string& run_id = "r1") {
    handler_.handle(run_id, payload);
  }
  const std::vector<std::string>& Log() const { return layout_.general.lines(); }
  const view::StatsState& Shown() const { return layout_.stats.state(); }

  // Tests move now_ to control time, since clock_ reads it on every call.
  Instant now_ = Instant::FromUnix(1'700'000'001);
  Clock clock_ = [this] { return now_; };
  uiLayout layout_ = newUILayout(translations::EnUS().Console, "S3 -> FS", clock_);
  // Members are built in declaration order, so layout_ and clock_ exist before the handler is
  // bound to them.
  eventHandler handler_{layout_, translations::EnUS().Console, clock_};
};

TEST_F(DashboardHandlerTest, GeneralLogLinesAndWhatNeverReachesIt) {
  // Non-object payloads are logged as their plain text and an empty object as map[]. Objects are
  // logged as the run id in parentheses followed by key=value pairs in key order.
  Handle(json("hello"));
  Handle(json::object());
  Handle(json{{"key", "no type"}});
  Handle(json{{"type", "task_started"}, {"key", "a.txt"}, {"attempt", 1}});
  // These quiet types leave no log line, yet the task_retry with dir read still counts one read
  // retry.
  for (const char* quiet :
       {"task_retry", "multipart_part_upload_start", "multipart_part_upload_complete",
        "multipart_part_skipped", "verify_object_started"}) {
    Handle(json{{"type", quiet}, {"key", "a.txt"}, {"dir", "read"}});
  }
  // Control characters are stripped from both values and the run id, so ESC and BEL vanish. The
  // array prints as [1 x], and 1.5 keeps its fraction.
  Handle(json{{"type", "task_finished"},
              {"key", "a\x1b[2Jb"},
              {"error", "line1\nline2"},
              {"size", 1.5},
              {"multipart", false},
              {"objectStats", json::array({1, "x"})}},
         "r\x07"
         "2");
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "hello",
                       "map[]",
                       "(r1) attempt=1 key=a.txt type=task_started",
                       "(r2) error=line1line2 key=a[2Jb multipart=false objectStats=[1 x] "
                       "size=1.5 type=task_finished",
                   }));
  // A plain text changes nothing else; a map without a type is still copied
  // into the statistics pane.
  EXPECT_EQ(Shown().Completed, 1);
  EXPECT_EQ(Shown().ReadRetries, 1);
}

TEST_F(DashboardHandlerTest, StatusBarFollowsTheRunLevelEvents) {
  // Each step sends a run id containing an escape byte, which must reach the status bar without
  // it.
  struct Step {
    const char* type;
    std::string status;
  } steps[] = {{"plan_started", "planning"},    {"plan_completed", "running"},
               {"sync_started", "running"},     {"sync_completed", "idle"},
               {"verify_started", "verifying"}, {"verify_completed", "idle"}};
  for (const auto& s : steps) {
    Handle(json{{"type", s.type}, {"runID", std::string("run-\x1b") + s.type}});
    EXPECT_EQ(layout_.status.status, s.status) << s.type;
    EXPECT_EQ(layout_.status.runID, std::string("run-") + s.type);
  }
  // After the verify events the upload and statistics panes carry verify titles.
  EXPECT_EQ(layout_.upload.title, "Verify Progress");
  EXPECT_EQ(layout_.stats.title, "Verify Status");
}

TEST_F(DashboardHandlerTest, TransferEventsDriveCountersUploadsAndSpeed) {
  // Pending sizes add to TotalBytes, the string "50" included, so the total is 100 + 50 = 150. A
  // skipped task adds its 7 bytes to DoneBytes and counts as completed.
  Handle(json{{"type", "task_pending"}, {"key", "a"}, {"size", 100}});
  Handle(json{{"type", "task_pending"}, {"key", "b"}, {"size", "50"}});
  Handle(json{{"type", "task_skipped"}, {"key", "s"}, {"size", 7}});
  EXPECT_EQ(Shown().TotalBytes, 150);
  EXPECT_EQ(Shown().DoneBytes, 7);
  EXPECT_EQ(Shown().Completed, 1);

  // The plan's figures replace what planning counted.
  model::ProgressSnapshot snap;
  snap.Stats.TotalBytes = 4096;
  snap.Stats.DoneBytes = 1024;
  snap.Stats.SucceededCount = 2;
  snap.Stats.FailedCount = 1;
  snap.StartedAt = Instant::FromUnix(1'699'999'000);
  // plan_completed replaces the counters with the snapshot's figures. An unreadable objectStats
  // resets them to zero but keeps the start time already known.
  Handle(json{{"type", "plan_completed"}, {"objectStats", model::ToJSON(snap)}});
  EXPECT_EQ(Shown(), (view::StatsState{4096, 1024, 2, 1, 0, 0, snap.StartedAt, 0}));
  Handle(json{{"type", "plan_completed"}, {"objectStats", "nonsense"}});
  EXPECT_EQ(Shown(), (view::StatsState{0, 0, 0, 0, 0, 0, snap.StartedAt, 0}));

  // Upload lines are keyed by display key, so a "null" version gives "a" and version v7 gives "v -
  // v7".
  Handle(json{{"type", "task_started"}, {"key", "a"}, {"version_id", "null"}});
  Handle(json{{"type", "task_started"},
              {"key", "v"},
              {"version_id", "v7"},
              {"multipart", true},
              {"total", 4},
              {"part", 1}});
  EXPECT_EQ(Shown().StartedAt, snap.StartedAt);  // already known
  Handle(json{{"type", "multipart_part_upload_complete"},
              {"key", "v"},
              {"version_id", "v7"},
              {"total", 4},
              {"part", 2},
              {"size", 300}});
  Handle(json{{"type", "task_finished"}, {"key", "a"}, {"bytes", 0}});
  Handle(json{{"type", "task_finished"},
              {"key", "v"},
              {"version_id", "v7"},
              {"bytes", 500},
              {"multipart", true},
              {"total", 4},
              {"part", 4}});
  // From the zeroed counters, two finished tasks make Completed 2 and DoneBytes 0 + 500. The
  // part's 300 bytes go only to speed, and since the clock never moves one bucket holds 300 + 500
  // = 800.
  Handle(json{{"type", "task_failed"}, {"key", "c"}});
  const auto& lines = layout_.upload.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines.at("a").isFinished);
  EXPECT_EQ(lines.at("v - v7").part, 4);
  EXPECT_TRUE(lines.at("v - v7").isFinished);
  EXPECT_TRUE(lines.at("c").isError);
  EXPECT_EQ(Shown().Completed, 2);
  EXPECT_EQ(Shown().DoneBytes, 500);
  EXPECT_EQ(Shown().Failed, 1);
  ASSERT_EQ(layout_.speed.buckets().size(), 1u);
  EXPECT_EQ(layout_.speed.buckets()[0].bytes, 800);  // the part, then the finished object

  // Retries are counted by direction, and one without dir is counted as a write: read, write, read
  // and none give 2 reads and 2 writes.
  for (const char* dir : {"read", "write", "read"})
    Handle(json{{"type", "task_retry"}, {"dir", dir}});
  Handle(json{{"type", "task_retry"}});
  EXPECT_EQ(Shown().ReadRetries, 2);
  EXPECT_EQ(Shown().WriteRetries, 2);
  Handle(json{{"type", "partial_version_history_warning"}, {"count", 3}});
  EXPECT_EQ(Shown().PartialHistoryKeys, 3);
}

TEST_F(DashboardHandlerTest, VerificationEventsAndTheFirstStart) {
  // The first verify_object_started sets StartedAt from the clock, and a later one three seconds
  // on leaves it unchanged.
  Handle(json{{"type", "verify_object_started"}, {"key", "a"}});
  EXPECT_EQ(Shown().StartedAt, now_);
  now_ = now_.Add(std::chrono::seconds(3));
  Handle(json{{"type", "verify_object_started"}, {"key", "b"}});
  EXPECT_EQ(Shown().StartedAt, now_.Add(-std::chrono::seconds(3)));
  // ok counts as completed while mismatch and error count as failed; the sizes of ok and mismatch
  // both reach DoneBytes, 10 + 20 = 30.
  Handle(json{{"type", "verify_object_ok"}, {"key", "a"}, {"size", 10}});
  Handle(json{{"type", "verify_object_mismatch"}, {"key", "b"}, {"size", 20}});
  Handle(json{{"type", "verify_object_error"}, {"key", "c"}, {"error", "boom"}});
  EXPECT_EQ(Shown().Completed, 1);
  EXPECT_EQ(Shown().Failed, 2);
  EXPECT_EQ(Shown().DoneBytes, 30);
  EXPECT_TRUE(layout_.upload.lines().at("a").isFinished);
  EXPECT_FALSE(layout_.upload.lines().at("a").isError);
  EXPECT_TRUE(layout_.upload.lines().at("b").isError);
  EXPECT_TRUE(layout_.upload.lines().at("c").isError);
}

}  // namespace
}  // namespace velkor::console_ui
