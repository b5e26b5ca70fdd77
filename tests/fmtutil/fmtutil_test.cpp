/*
 * Table-driven checks for the byte, number and duration formatters and for the JSON payload
 * readers. Each formatter case pins a unit boundary, a rounding rule or an extreme input. Each
 * reader case pins which JSON kinds and string forms are accepted, and shows that anything else
 * yields a zero or empty value instead of failing. On failure every case prints its input.
 */
#include "fmtutil/fmtutil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velkor::fmtutil {
namespace {

using nlohmann::json;

TEST(FormatTest, Bytes) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5LL << 30, "5.0 GB"},
      {1LL << 40, "1.0 TB"},
      {1LL << 50, "1.0 PB"},
      {1LL << 60, "1024.0 PB"},
      {std::numeric_limits<int64_t>::max(), "8192.0 PB"},
      {-2048, "-2048 B"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(FormatBytes(n), want) << n;
}

// Commas are inserted every three digits only for non-negative values, so -1234567 comes back
// without grouping. int64 max checks that the full 19-digit range is grouped.
TEST(FormatTest, Number) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1234567, "1,234,567"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {-1234567, "-1234567"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(FormatNumber(n), want) << n;
}

// Under a minute the value is rounded, so 59.6 gives "60s". From a minute up the seconds are
// truncated: 61.9 gives "1m 1s" and 3599.9 gives "59m 59s". Zero seconds are dropped ("1m", "2h
// 0m"), but the hour form always keeps its minutes. Hours never roll into days (90061 gives "25h
// 1m 1s"). NaN maps to "0s" and infinity to a large clamped hour count.
TEST(FormatTest, Duration) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0s"},
      {12.4, "12s"},
      {59.4, "59s"},
      {59.6, "60s"},
      {60, "1m"},
      {61.9, "1m 1s"},
      {125, "2m 5s"},
      {3599.9, "59m 59s"},
      {3600, "1h 0m"},
      {3605, "1h 0m 5s"},
      {3725, "1h 2m 5s"},
      {7200, "2h 0m"},
      {90061, "25h 1m 1s"},
      {-5, "-5s"},
      // Nothing undefined for values no clock produces.
      {std::nan(""), "0s"},
      {std::numeric_limits<double>::infinity(), "2562047788015215h 30m 7s"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(FormatDuration(s), want) << s;
}

// GetString answers only for JSON strings. GetBool takes JSON true or the text "true" in any
// letter case, but not "yes", "1", the number 1 or text with padding. A payload that is null or an
// array gives the default rather than an error.
TEST(PayloadTest, GetStringAndGetBool) {
  json p = {{"s", "text"},   {"n", 5},       {"b", true},     {"null", nullptr},
            {"T1", "TRUE"},  {"T2", "True"}, {"F1", "yes"},   {"F2", "1"},
            {"F3", " true"}, {"F4", 1},      {"F5", "false"}, {"obj", {{"x", 1}}}};
  EXPECT_EQ(GetString(p, "s"), "text");
  EXPECT_EQ(GetString(p, "n"), "");
  EXPECT_EQ(GetString(p, "b"), "");
  EXPECT_EQ(GetString(p, "null"), "");
  EXPECT_EQ(GetString(p, "missing"), "");
  EXPECT_EQ(GetString(json(), "s"), "");

  EXPECT_TRUE(GetBool(p, "b"));
  EXPECT_TRUE(GetBool(p, "T1"));
  EXPECT_TRUE(GetBool(p, "T2"));
  for (const char* key : {"F1", "F2", "F3", "F4", "F5", "obj", "null", "missing"}) {
    EXPECT_FALSE(GetBool(p, key)) << key;
  }
  EXPECT_FALSE(GetBool(json(), "b"));
  EXPECT_FALSE(GetBool(json::array({true}), "b"));
}

// Floats are truncated toward zero (3.9 gives 3, -3.9 gives -3). Anything above int64, whether a
// float, an unsigned value or digit text, saturates to int64 max. Text is parsed as an integer
// after trimming spaces, with an optional sign, so " 42 " and "+42" give 42 but "3.9" gives 0.
// Booleans, arrays, null and missing keys all give 0.
TEST(PayloadTest, GetInt64) {
  json p = {{"i", 42},
            {"u", uint64_t{42}},
            {"neg", -7},
            {"f", 3.9},
            {"negf", -3.9},
            {"whole", 5.0},
            {"big_f", 1e20},
            {"huge_u", std::numeric_limits<uint64_t>::max()},
            {"text_f", "3.9"},
            {"text_abc", "abc"},
            {"text_pad", " 42 "},
            {"text_plus", "+42"},
            {"text_neg", "-42"},
            {"text_u", "18446744073709551615"},
            {"text_empty", " "},
            {"bool", true},
            {"arr", {1}},
            {"null", nullptr}};
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"i", 42},
      {"u", 42},
      {"neg", -7},
      {"f", 3},
      {"negf", -3},
      {"whole", 5},
      {"big_f", std::numeric_limits<int64_t>::max()},
      {"huge_u", std::numeric_limits<int64_t>::max()},
      {"text_f", 0},
      {"text_abc", 0},
      {"text_pad", 42},
      {"text_plus", 42},
      {"text_neg", -42},
      {"text_u", std::numeric_limits<int64_t>::max()},
      {"text_empty", 0},
      {"bool", 0},
      {"arr", 0},
      {"null", 0},
      {"missing", 0},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(GetInt64(p, key), want) << key;
  EXPECT_EQ(GetInt64(json(), "i"), 0);
}

// GetInt behaves like GetInt64 and then clamps to int, so 1<<40 gives INT_MAX. GetFloat64 parses
// decimal and exponent text ("1e3" gives 1000). Text that overflows ("1e400") or underflows
// ("1e-400") gives 0, as do non-numeric text, booleans and a null payload.
TEST(PayloadTest, GetIntAndGetFloat64) {
  json p = {{"i", 7},           {"f", 2.75},        {"big", int64_t{1} << 40},
            {"text", "2.5"},    {"blank", " "},     {"exp", "1e3"},
            {"huge", "1e400"},  {"tiny", "1e-400"}, {"abc", "x1"},
            {"text_i", " 12 "}, {"bool", false}};
  EXPECT_EQ(GetInt(p, "i"), 7);
  EXPECT_EQ(GetInt(p, "f"), 2);
  EXPECT_EQ(GetInt(p, "text_i"), 12);
  EXPECT_EQ(GetInt(p, "big"), std::numeric_limits<int>::max());

  EXPECT_DOUBLE_EQ(GetFloat64(p, "text"), 2.5);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "i"), 7.0);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "f"), 2.75);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "blank"), 0);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "exp"), 1000);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "huge"), 0);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "tiny"), 0);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "abc"), 0);
  EXPECT_DOUBLE_EQ(GetFloat64(p, "bool"), 0);
  EXPECT_DOUBLE_EQ(GetFloat64(json(), "i"), 0);
}

}  // namespace
}  // namespace velkor::fmtutil
