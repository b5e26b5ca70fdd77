/*
 * Checks the event helpers: reading an event's type, the list of event names, and the field lists
 * for the two stats records. The field lists are compared with what model::ToJSON actually writes,
 * so the two cannot drift apart. StatsOf pulls the counters back out of an event's objectStats.
 */
#include "transfer/infra/observ/events.hpp"

#include <gtest/gtest.h>

#include <set>

#include "transfer/domain/model/stats_json.hpp"

namespace velkor::observ {
namespace {

using nlohmann::json;

// A type is returned only from an object whose "type" is a string. A number, a bare string or null
// gives "".
TEST(ObservEventsTest, EventTypeOnlyFromATextType) {
  EXPECT_EQ(EventType(json{{"type", "plan_started"}, {"runID", "r1"}}), "plan_started");
  EXPECT_EQ(EventType(json{{"runID", "r1"}}), "");
  EXPECT_EQ(EventType(json{{"type", 7}}), "");
  EXPECT_EQ(EventType(json("plan_started")), "");
  EXPECT_EQ(EventType(json()), "");
}

// There are 32 names, each made only of a-z and underscores, with no name repeated.
TEST(ObservEventsTest, NamesAreDistinctLowerSnakeCase) {
  std::set<std::string_view> seen;
  for (std::string_view e : AllEvents()) {
    EXPECT_TRUE(seen.insert(e).second) << e;
    for (char c : e) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << e;
  }
  EXPECT_EQ(seen.size(), 32u);
}

// The record orders the event log writes must be the records' own fields.
TEST(ObservEventsTest, StatsFieldsMatchTheRecordsJSON) {
  model::ProgressSnapshot snap;
  // The 14 values fill ObjectStats fields in declaration order, so each field is non-zero and
  // distinct.
  snap.Stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  snap.StartedAt = Instant::FromUnix(1700000000);
  const json plain = model::ToJSON(snap.Stats);
  const json full = model::ToJSON(snap);
  ASSERT_EQ(plain.size(), ObjectStatsFields().size());
  ASSERT_EQ(full.size(), ProgressSnapshotFields().size());
  for (std::string_view f : ProgressSnapshotFields()) EXPECT_TRUE(full.contains(f)) << f;
  for (std::string_view f : ObjectStatsFields()) EXPECT_TRUE(plain.contains(f)) << f;

  // Both the full snapshot and the plain record give back the same counters. A non-object or
  // missing objectStats yields zero stats.
  EXPECT_EQ(StatsOf(json{{"objectStats", full}}), snap.Stats);
  EXPECT_EQ(StatsOf(json{{"objectStats", plain}}), snap.Stats);
  EXPECT_EQ(StatsOf(json{{"objectStats", "x"}}), model::ObjectStats{});
  EXPECT_EQ(StatsOf(json{{"type", "plan_completed"}}), model::ObjectStats{});
}

}  // namespace
}  // namespace velkor::observ
