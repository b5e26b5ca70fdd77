/*
 * Tests the Duration text format and parser, saturating arithmetic, and Instant's zero value,
 * arithmetic and RFC 3339 formatting.
 */
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/context.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, TextRoundTrips) {
  struct Case {
    const char* text;
    Duration d;
  };
  // Each text must be exactly what DurationString prints and must parse back to the same value. So
  // fractions drop trailing zeros, and these short durations print in ms, µs or ns.
  const Case cases[] = {
      {"1m30s", 90s},
      {"1h0m0s", 1h},
      {"500ms", 500ms},
      {"0s", 0s},
      {"1.5s", 1500ms},
      {"2h45m10s", 2h + 45min + 10s},
      {"-1m0s", -1min},
      {"1µs", 1us},
      {"999ns", 999ns},
      {"1.000000001s", 1s + 1ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DurationString(c.d), c.text);
    auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(*parsed, c.d);
  }
}

TEST(DurationTest, ParseAcceptsAndRefuses) {
  EXPECT_EQ(ParseDuration("0").value(), 0s);
  EXPECT_EQ(ParseDuration("1h30m").value(), 90min);
  EXPECT_EQ(ParseDuration("300us").value(), 300us);
  EXPECT_EQ(ParseDuration(".5s").value(), 500ms);
  // A bare number is refused unless it is "0", as are a unit without a number and an overflowing
  // value.
  for (const char* bad : {"", "abc", "1", "1x", "s", "-", "1.s.", "99999999999999999999h"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad).has_value());
  }
  EXPECT_EQ(ParseDuration("1x").error().Text(), "time: unknown unit \"x\" in duration \"1x\"");
}

TEST(DurationTest, SaturatingArithmetic) {
  const Duration max(std::numeric_limits<int64_t>::max());
  // max is 2^63 - 1, so max / 2 is 2^62 - 1. Adding 1ns and doubling gives 2^63, one past max,
  // which clamps to max.
  EXPECT_EQ(SaturatingMul(max / 2 + 1ns, 2), max);
  EXPECT_EQ(SaturatingAdd(max, 1s), max);
  EXPECT_EQ(SaturatingMul(2s, 3), 6s);
}

TEST(InstantTest, ZeroValueIsDistinct) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(Instant::FromUnixNano(0).IsZero());
  // The zero Instant sorts even before a time before 1970, and adding to it leaves it zero.
  EXPECT_LT(zero, Instant::FromUnixNano(-5));
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero.Add(1h), zero);
}

TEST(InstantTest, FormatsAndParsesRFC3339) {
  // 120000000 ns prints as ".12" because trailing zeros are dropped. The +02:00 form below names
  // the same instant.
  Instant t = Instant::FromUnix(1700000000, 120000000);
  EXPECT_EQ(t.RFC3339Nano(), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(t.RFC3339(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(t.String(), "2023-11-14 22:13:20.12 +0000 UTC");
  EXPECT_EQ(ParseRFC3339("2023-11-14T22:13:20.12Z").value(), t);
  EXPECT_EQ(ParseRFC3339("2023-11-15T00:13:20.12+02:00").value(), t);
  EXPECT_EQ(Instant::FromUnix(-1).RFC3339(), "1969-12-31T23:59:59Z");
  EXPECT_FALSE(ParseRFC3339("2023-11-14 22:13").has_value());
  EXPECT_FALSE(ParseRFC3339("2023-13-14T22:13:20Z").has_value());
}

TEST(InstantTest, SubAndTruncate) {
  Instant a = Instant::FromUnix(100), b = Instant::FromUnix(40);
  EXPECT_EQ(a.Sub(b), 60s);
  EXPECT_EQ(Instant::FromUnixNano(1'500'000'000).Truncate(1s), Instant::FromUnix(1));
}

}  // namespace
}  // namespace velkor
