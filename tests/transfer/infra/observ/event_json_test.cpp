#include "transfer/infra/observ/event_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "transfer/domain/model/stats_json.hpp"

namespace velkor::observ {
namespace {

using nlohmann::json;

// U+2028 passes through unescaped. The lone 0xff byte is not valid UTF-8 and becomes the
// replacement character EF BF BD.
TEST(ObservEventJsonTest, KeysSortedAndHtmlCharactersEscaped) {
  auto line = EncodeEvent(json{{"type", "task_failed"},
                               {"key", "a&b"},
                               {"size", 3},
                               {"error", "x < y > z\u2028\xff"},
                               {"ok", true},
                               {"none", nullptr}});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"error":"x \u003c y \u003e z\u2028)"
                   "\xEF\xBF\xBD"
                   R"(","key":"a\u0026b","none":null,"ok":true,"size":3,"type":"task_failed"})");
}

TEST(ObservEventJsonTest, StatsRecordsKeepTheirFieldOrder) {
  model::ProgressSnapshot snap;
  snap.Stats.TotalCount = 10;
  snap.StartedAt = Instant::FromUnix(1700000000, 500000000);
  snap.ETA = Duration(1500);
  auto line = EncodeEvent(json{{"type", "plan_completed"},
                               {"objectStats", model::ToJSON(snap)},
                               {"key_history", {{"partial", 1}, {"complete", 2}}}});
  ASSERT_TRUE(line);
  // The outer keys are sorted, but the nested snapshot keeps the struct's field order, with
  // StartedAt written in UTC with trimmed fractional seconds.
  EXPECT_EQ(*line, R"({"key_history":{"complete":2,"partial":1},"objectStats":{"TotalCount":10,)"
                   R"("SucceededCount":0,"FailedCount":0,"SkippedCount":0,"ExcludedCount":0,)"
                   R"("PendingCount":0,"RunningCount":0,"TotalBytes":0,"PendingBytes":0,)"
                   R"("RunningBytes":0,"DoneBytes":0,"FailedBytes":0,"SkippedBytes":0,)"
                   R"("ExcludedBytes":0,"StartedAt":"2023-11-14T22:13:20.5Z","ETA":1500},)"
                   R"("type":"plan_completed"})");
  // Without the snapshot's two fields it is the plain record; one key more
  // makes it an ordinary map again.
  json plain = model::ToJSON(snap.Stats);
  auto plain_line = EncodeEvent(plain);
  ASSERT_TRUE(plain_line);
  EXPECT_TRUE(plain_line->starts_with(R"({"TotalCount":10,"SucceededCount":0)"));
  EXPECT_TRUE(plain_line->ends_with(R"("ExcludedBytes":0})"));
  // One unknown key means the map no longer matches a record's field set, so its keys sort
  // alphabetically and DoneBytes comes first.
  plain["Extra"] = 1;
  EXPECT_TRUE(EncodeEvent(plain)->starts_with(R"({"DoneBytes":0,)"));
}

TEST(ObservEventJsonTest, Floats) {
  // Values from 1e-6 up to 1e20 are written as plain decimals, and smaller or larger ones use an
  // exponent with no leading zeros. Whole numbers drop ".0", and -0 keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.5, "0.5"},
      {3.0, "3"},
      {-0.0, "-0"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {12.345678, "12.345678"},
  };
  for (const auto& [f, want] : cases) {
    auto line = EncodeEvent(json{{"duration", f}});
    ASSERT_TRUE(line) << f;
    EXPECT_EQ(*line, R"({"duration":)" + want + "}") << f;
  }
}

TEST(ObservEventJsonTest, NonFiniteNumbersCannotBeWritten) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    // One bad value anywhere, here inside a nested list, fails the whole event.
    auto line = EncodeEvent(json{{"type", "task_finished"}, {"list", {1, bad}}});
    ASSERT_FALSE(line) << bad;
    EXPECT_TRUE(line.error().Text().starts_with("json: unsupported value: ")) << bad;
  }
  // A top-level value that is not an object is still encoded.
  EXPECT_EQ(*EncodeEvent(json("hello")), R"("hello")");
}

}  // namespace
}  // namespace velkor::observ
