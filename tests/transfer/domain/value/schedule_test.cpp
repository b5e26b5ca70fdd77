/*
 * Checks the three ways a Schedule is built: ParseCron for five-field cron text, ParseDailyAt for
 * HH:MM and ParseEvery for a fixed interval. It also checks the two text forms read back from it:
 * Cron, a canonical cron line, and Describe, a short phrase. A cron schedule keeps one sorted
 * value list per field, where an empty list stands for every value, and leaves Interval at zero.
 * An interval schedule is marked by a positive Interval.
 */
#include "transfer/domain/value/schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velkor::value {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using V = std::vector<int>;

// One expected parse: the five expanded lists in field order and the canonical text Cron should
// print.
struct CronCase {
  std::string text;
  V minutes, hours, dom, months, dow;
  std::string cron;
};

TEST(ParseCronTest, ExpandsFields) {
  // Fields split on any whitespace, including tabs, newlines, no-break and ideographic spaces.
  // Steps expand from the range start: 10-50/20 gives 10, 30, 50 and 5/15 runs to the field's end.
  // Lists are sorted and deduplicated, and a leading "+" is accepted. A "*" anywhere in a list
  // makes the field wildcard and drops the rest, even an out-of-range 99. Day-of-week 7 folds into
  // 0.
  const std::vector<CronCase> cases = {
      {"0 2 * * *", {0}, {2}, {}, {}, {}, "0 2 * * *"},
      {"  0 \t  2 * * *  ", {0}, {2}, {}, {}, {}, "0 2 * * *"},
      {"0\u00a02\u3000*\n* *", {0}, {2}, {}, {}, {}, "0 2 * * *"},
      {"*/20 * * * *", {0, 20, 40}, {}, {}, {}, {}, "0,20,40 * * * *"},
      {"*/15 * * * *", {0, 15, 30, 45}, {}, {}, {}, {}, "0,15,30,45 * * * *"},
      {"10-50/20 * * * *", {10, 30, 50}, {}, {}, {}, {}, "10,30,50 * * * *"},
      {"5/15 * * * *", {5, 20, 35, 50}, {}, {}, {}, {}, "5,20,35,50 * * * *"},
      {"1,1,3-4,2 * * * *", {1, 2, 3, 4}, {}, {}, {}, {}, "1,2,3,4 * * * *"},
      {"1,* 0 * * *", {}, {0}, {}, {}, {}, "* 0 * * *"},
      {"*,99 * * * *", {}, {}, {}, {}, {}, "* * * * *"},
      {"+5 +1-+2 * * *", {5}, {1, 2}, {}, {}, {}, "5 1,2 * * *"},
      {"*/60 * * * *", {0}, {}, {}, {}, {}, "0 * * * *"},
      {"0 0 1,15 */3 *", {0}, {0}, {1, 15}, {1, 4, 7, 10}, {}, "0 0 1,15 1,4,7,10 *"},
      {"* * * * 7", {}, {}, {}, {}, {0}, "* * * * 0"},
      {"* * * * 0", {}, {}, {}, {}, {0}, "* * * * 0"},
      {"* * * * 0,7", {}, {}, {}, {}, {0}, "* * * * 0"},
      {"* * * * 5-7", {}, {}, {}, {}, {0, 5, 6}, "* * * * 0,5,6"},
      {"* * * * 1-7", {}, {}, {}, {}, {0, 1, 2, 3, 4, 5, 6}, "* * * * 0,1,2,3,4,5,6"},
      {"0 0 * * */9223372036854775807", {0}, {0}, {}, {}, {0}, "0 0 * * 0"},
  };
  for (const CronCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Schedule> s = ParseCron(c.text);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(s->Minutes, c.minutes);
    EXPECT_EQ(s->Hours, c.hours);
    EXPECT_EQ(s->DaysOfMonth, c.dom);
    EXPECT_EQ(s->Months, c.months);
    EXPECT_EQ(s->DaysOfWeek, c.dow);
    // A cron parse never sets Interval, so IsInterval stays false.
    EXPECT_EQ(s->Interval, Duration::zero());
    EXPECT_FALSE(s->IsInterval());
    EXPECT_EQ(s->Cron(), c.cron);
  }
}

TEST(ParseCronTest, RefusesWithExactMessages) {
  // Messages are compared verbatim, en dash included. A field count error quotes the whole raw
  // text. Field errors name the field and quote the offending list item, or the whole range or
  // step expression when that part is bad.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0 2 * *", "expected 5 fields (min hour dom month dow), got 4 in \"0 2 * *\""},
      {"  @daily ", "expected 5 fields (min hour dom month dow), got 1 in \"  @daily \""},
      {"", "expected 5 fields (min hour dom month dow), got 0 in \"\""},
      {"* * * * * *", "expected 5 fields (min hour dom month dow), got 6 in \"* * * * * *\""},
      {"60 * * * *", "minute field: value out of range \"60\" (expected 0–59)"},
      {"* 24 * * *", "hour field: value out of range \"24\" (expected 0–23)"},
      {"* * 0 * *", "day-of-month field: value out of range \"0\" (expected 1–31)"},
      {"* * 32 * *", "day-of-month field: value out of range \"32\" (expected 1–31)"},
      {"* * * 13 *", "month field: value out of range \"13\" (expected 1–12)"},
      {"* * * * 8", "day-of-week field: value out of range \"8\" (expected 0–7)"},
      {"5-1 * * * *", "minute field: value out of range \"5-1\" (expected 0–59)"},
      {"50-70 * * * *", "minute field: value out of range \"50-70\" (expected 0–59)"},
      {"60/5 * * * *", "minute field: value out of range \"60/5\" (expected 0–59)"},
      {"*/0 * * * *", "minute field: invalid step in \"*/0\""},
      {"*/-5 * * * *", "minute field: invalid step in \"*/-5\""},
      {"*/x * * * *", "minute field: invalid step in \"*/x\""},
      {"*/ * * * *", "minute field: invalid step in \"*/\""},
      {"x/0 * * * *", "minute field: invalid step in \"x/0\""},
      {"* x * * *", "hour field: invalid value \"x\""},
      {"* * 1-x * *", "day-of-month field: invalid range end in \"1-x\""},
      {"* * * JAN *", "month field: invalid value \"JAN\""},
      {"* * * * MON", "day-of-week field: invalid value \"MON\""},
      {"1,,2 * * * *", "minute field: invalid value \"\""},
      {"** * * * *", "minute field: invalid value \"**\""},
      {"-5 * * * *", "minute field: invalid range start in \"-5\""},
      {"a-5 * * * *", "minute field: invalid range start in \"a-5\""},
      {"1-2-3 * * * *", "minute field: invalid range end in \"1-2-3\""},
      {"1- * * * *", "minute field: invalid range end in \"1-\""},
      {"1,2,99 * * * *", "minute field: value out of range \"99\" (expected 0–59)"},
      // Numbers beyond 64 bits are refused as out of range, never wrapped.
      {"99999999999999999999 * * * *",
       "minute field: value out of range \"99999999999999999999\" (expected 0–59)"},
      {"1-99999999999999999999 * * * *",
       "minute field: value out of range \"1-99999999999999999999\" (expected 0–59)"},
      {"99999999999999999999-1 * * * *",
       "minute field: value out of range \"99999999999999999999-1\" (expected 0–59)"},
      {"*/99999999999999999999 * * * *",
       "minute field: value out of range \"*/99999999999999999999\" (expected 0–59)"},
      {"*/-99999999999999999999 * * * *",
       "minute field: invalid step in \"*/-99999999999999999999\""},
      {"9223372036854775807/9223372036854775807 * * * *",
       "minute field: value out of range \"9223372036854775807/9223372036854775807\" "
       "(expected 0–59)"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Result<Schedule> s = ParseCron(text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), want);
  }
}

// The field error wraps exactly one cause, whose text is the message without the field prefix.
TEST(ParseCronTest, FieldErrorKeepsItsCause) {
  Result<Schedule> s = ParseCron("* * 0 * *");
  ASSERT_FALSE(s.has_value());
  ASSERT_EQ(s.error().Causes().size(), 1u);
  EXPECT_EQ(s.error().Causes()[0].Text(), "value out of range \"0\" (expected 1–31)");
}

TEST(ParseDailyAtTest, ParsesAndRefuses) {
  // Outer whitespace is trimmed and one-digit parts are accepted; Describe pads them to 07:05.
  Result<Schedule> s = ParseDailyAt(" 7:5 ");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Minutes, V{5});
  EXPECT_EQ(s->Hours, V{7});
  EXPECT_TRUE(s->DaysOfMonth.empty() && s->Months.empty() && s->DaysOfWeek.empty());
  EXPECT_EQ(s->Cron(), "5 7 * * *");
  EXPECT_EQ(s->Describe(), "daily at 07:05");

  ASSERT_TRUE(ParseDailyAt("23:59").has_value());
  ASSERT_TRUE(ParseDailyAt("00:00").has_value());

  // A missing colon is reported with the raw text. Everything before the first colon must be an
  // hour in 0–23 and everything after it a minute in 0–59, so "12:30:00" fails on its minute.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"1230", "expected HH:MM, got \"1230\""},
      {" 1230 ", "expected HH:MM, got \" 1230 \""},
      {"24:00", "invalid hour in \"24:00\" (expected 0–23)"},
      {"-1:00", "invalid hour in \"-1:00\" (expected 0–23)"},
      {":30", "invalid hour in \":30\" (expected 0–23)"},
      {"1 2:00", "invalid hour in \"1 2:00\" (expected 0–23)"},
      {"99999999999999999999:00", "invalid hour in \"99999999999999999999:00\" (expected 0–23)"},
      {"12:60", "invalid minute in \"12:60\" (expected 0–59)"},
      {"12:", "invalid minute in \"12:\" (expected 0–59)"},
      {"12:30:00", "invalid minute in \"12:30:00\" (expected 0–59)"},
  };
  for (const auto& [text, want] : bad) {
    SCOPED_TRACE(text);
    Result<Schedule> r = ParseDailyAt(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), want);
  }
}

TEST(ParseEveryTest, IntervalsAndTextForms) {
  // Cron prints "@every" and Describe "every" before the interval in hours, minutes and seconds.
  // Fractional seconds print as 2.5s and sub-second values as ms.
  const std::vector<std::tuple<Duration, std::string, std::string>> cases = {
      {seconds(90), "@every 1m30s", "every 1m30s"},
      {hours(1), "@every 1h0m0s", "every 1h0m0s"},
      {minutes(30), "@every 30m0s", "every 30m0s"},
      {milliseconds(2500), "@every 2.5s", "every 2.5s"},
      {milliseconds(500), "@every 500ms", "every 500ms"},
  };
  for (const auto& [d, cron, describe] : cases) {
    Result<Schedule> s = ParseEvery(d);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->IsInterval());
    EXPECT_EQ(s->Interval, d);
    EXPECT_EQ(s->Cron(), cron);
    EXPECT_EQ(s->Describe(), describe);
  }

  // Zero and negative intervals are refused, and the message prints the value in the same duration
  // form.
  Result<Schedule> zero = ParseEvery(Duration::zero());
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Text(), "interval must be positive, got 0s");
  Result<Schedule> neg = ParseEvery(-seconds(5));
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().Text(), "interval must be positive, got -5s");
}

TEST(ScheduleTest, Describe) {
  // Describe says "daily at HH:MM" only for one minute and one hour with every other field
  // wildcard. Anything else, including two minutes or a wildcard hour, falls back to "cron" plus
  // the canonical text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0 2 * * *", "daily at 02:00"},       {"30 14 * * *", "daily at 14:30"},
      {"0 2 * * 1", "cron 0 2 * * 1"},       {"0 2 1 * *", "cron 0 2 1 * *"},
      {"0,30 2 * * *", "cron 0,30 2 * * *"}, {"0 * * * *", "cron 0 * * * *"},
  };
  for (const auto& [text, want] : cases) {
    Result<Schedule> s = ParseCron(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(s->Describe(), want) << text;
  }
  // An interval wins over any lists a hand-built value might carry.
  Schedule odd;
  odd.Minutes = {5};
  odd.Hours = {1};
  odd.Interval = minutes(5);
  EXPECT_EQ(odd.Cron(), "@every 5m0s");
  EXPECT_EQ(odd.Describe(), "every 5m0s");
}

}  // namespace
}  // namespace velkor::value
