/*
 * Checks the progression tracker's arithmetic: how planned, skipped, failed and completed totals
 * combine into the succeeded, done and pending figures. It also checks how the ETA follows from
 * elapsed time and bytes done, how Reset rebases the tracker on stored statistics, and the names
 * and order of the gauges UpdateObjectGauges publishes.
 */
#include "transfer/domain/service/progression/progression.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace velkor::progression {
namespace {

using namespace std::chrono_literals;

const Instant kStart = Instant::FromUnix(1'000);

TEST(TrackerTest, CountsAndPending) {
  auto t = NewTracker(kStart);
  t->AddPlanned(3, 300);
  // A skipped object counts as succeeded and done, leaving pending at 3-1 = 2 objects and 300-100
  // = 200 bytes.
  t->AddSkipped(1, 100);
  auto s = t->Snapshot(kStart).Stats;
  EXPECT_EQ(s.TotalCount, 3);
  EXPECT_EQ(s.TotalBytes, 300);
  EXPECT_EQ(s.SucceededCount, 1);
  EXPECT_EQ(s.DoneBytes, 100);
  EXPECT_EQ(s.SkippedCount, 1);
  EXPECT_EQ(s.SkippedBytes, 100);
  EXPECT_EQ(s.PendingCount, 2);
  EXPECT_EQ(s.PendingBytes, 200);

  // A failed object is also counted into succeeded and done: succeeded becomes 1+1 = 2 and done
  // bytes 100+50 = 150.
  t->AddFailed(1, 50);
  s = t->Snapshot(kStart).Stats;
  EXPECT_EQ(s.FailedCount, 1);
  EXPECT_EQ(s.FailedBytes, 50);
  EXPECT_EQ(s.SucceededCount, 2);
  EXPECT_EQ(s.DoneBytes, 150);

  // More done than planned never shows negative pending.
  t->AddCompleted(5, 500);
  // Succeeded would now be 7 against 3 planned, and pending is clamped at zero.
  s = t->Snapshot(kStart).Stats;
  EXPECT_EQ(s.PendingCount, 0);
  EXPECT_EQ(s.PendingBytes, 0);
}

TEST(TrackerTest, Eta) {
  auto t = NewTracker(kStart);
  t->AddPlanned(1, 1000);
  EXPECT_EQ(t->Snapshot(kStart.Add(10s)).ETA, 0s);  // nothing done
  t->AddCompleted(0, 100);
  // 100 of 1000 bytes in 10 seconds is 10 bytes per second, so the remaining 900 bytes take 90
  // seconds.
  EXPECT_EQ(t->Snapshot(kStart.Add(10s)).ETA, 90s);
  EXPECT_EQ(t->Snapshot(kStart).ETA, 0s);  // no elapsed time
  t->AddCompleted(1, 900);
  EXPECT_EQ(t->Snapshot(kStart.Add(10s)).ETA, 0s);  // all done
}

TEST(TrackerTest, ResetFromStoredStatistics) {
  auto t = NewTracker(kStart);
  t->AddPlanned(100, 100);
  model::ObjectStats stored;
  stored.SucceededCount = 2, stored.DoneBytes = 20;
  stored.SkippedCount = 1, stored.SkippedBytes = 5;
  stored.ExcludedCount = 1, stored.ExcludedBytes = 1;
  stored.FailedCount = 1, stored.FailedBytes = 3;
  stored.TotalCount = 6, stored.TotalBytes = 40;
  const Instant later = kStart.Add(1h);
  // Planned totals from before the reset are dropped. The stored figures fold together: succeeded
  // 2+1+1+1 = 5, done bytes 20+5+1+3 = 29, skipped counts excluded too (1+1 = 2, 5+1 = 6 bytes),
  // pending is 6-5 = 1 and 40-29 = 11 bytes.
  t->Reset(later, stored);
  auto snap = t->Snapshot(later);
  EXPECT_EQ(snap.Stats.SucceededCount, 5);
  EXPECT_EQ(snap.Stats.DoneBytes, 29);
  EXPECT_EQ(snap.Stats.SkippedCount, 2);
  EXPECT_EQ(snap.Stats.SkippedBytes, 6);
  EXPECT_EQ(snap.Stats.PendingCount, 1);
  EXPECT_EQ(snap.Stats.PendingBytes, 11);
  EXPECT_EQ(snap.StartedAt, later);

  t->Reset(later.Add(1s), std::nullopt);
  // With no stored statistics, Reset clears every figure and only moves the start time.
  EXPECT_EQ(t->Snapshot(later).Stats, model::ObjectStats{});
  EXPECT_EQ(t->Snapshot(later).StartedAt, later.Add(1s));
}

TEST(TrackerTest, GaugesInOrder) {
  testing::FakeObservability obs;
  model::ObjectStats s;
  s.TotalBytes = 1, s.DoneBytes = 2, s.TotalCount = 8, s.ExcludedCount = 14;
  UpdateObjectGauges(obs, s);
  auto gauges = obs.Gauges();
  // Fourteen gauges in a fixed order: total_bytes first, done_bytes second, total_objects eighth
  // and excluded_objects last, all without labels.
  ASSERT_EQ(gauges.size(), 14u);
  EXPECT_EQ(gauges[0].Name, "total_bytes");
  EXPECT_EQ(gauges[1].Name, "done_bytes");
  EXPECT_EQ(gauges[7].Name, "total_objects");
  EXPECT_EQ(gauges[7].Value, 8);
  EXPECT_EQ(gauges[13].Name, "excluded_objects");
  EXPECT_EQ(gauges[13].Value, 14);
  EXPECT_TRUE(gauges[0].Labels.empty());
}

}  // namespace
}  // namespace velkor::progression
