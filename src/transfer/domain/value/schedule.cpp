/*
 * Turns cron text, an "HH:MM" time or an interval into Schedule values and renders them back as
 * text. ParseCron checks for five fields and hands each to ParseCronField, which splits on commas.
 * ParseCronPart expands each element into a shared std::set, so a field's values come out sorted
 * and free of duplicates. ParseDecimal underlies every number and tells overflow apart from bad
 * syntax. Cron and Describe read the lists back: empty lists become "*", and an interval takes
 * precedence over the lists.
 */
#include "transfer/domain/value/schedule.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cstdint>
#include <set>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::value {

namespace {

enum class IntParse { kOk, kSyntax, kOverflow };

// A decimal integer with an optional sign and nothing else around it. Digits
// that do not fit in 64 bits are reported apart, so that a huge number is
// refused as out of range instead of wrapping.
IntParse ParseDecimal(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Rejects an empty string, a lone sign and a doubled sign such as "--5".
  if (s.empty() || s[0] == '+' || s[0] == '-') return IntParse::kSyntax;
  for (char c : s) {
    // Only digits may remain, so inner or surrounding spaces are a syntax error.
    if (c < '0' || c > '9') return IntParse::kSyntax;
  }
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec == std::errc::result_out_of_range) return IntParse::kOverflow;
  if (ec != std::errc() || ptr != s.data() + s.size()) return IntParse::kSyntax;
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  // A negative value may reach one more than INT64_MAX. So "-9223372036854775808" parses, while
  // "9223372036854775808" is an overflow.
  if (mag > kMaxPos + (neg ? 1 : 0)) return IntParse::kOverflow;
  // The subtraction runs in unsigned arithmetic, so even INT64_MIN comes out without signed
  // overflow.
  out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return IntParse::kOk;
}

struct Bounds {
  int min;
  int max;
};

Error OutOfRange(std::string_view element, Bounds b) {
  return Error::New(
      fmt::format("value out of range {} (expected {}\u2013{})", Quote(element), b.min, b.max));
}

// One comma-separated element: "*", "n", "a-b", each optionally with "/step".
Error ParseCronPart(std::string_view element, Bounds b, std::set<int>& values) {
  int64_t step = 1;
  bool has_step = false;
  std::string_view range = element;
  if (size_t slash = element.find('/'); slash != std::string_view::npos) {
    has_step = true;
    range = element.substr(0, slash);
    std::string_view step_text = element.substr(slash + 1);
    IntParse r = ParseDecimal(step_text, step);
    if (r == IntParse::kOverflow && step_text.front() != '-') return OutOfRange(element, b);
    // Zero and negative steps are rejected.
    if (r != IntParse::kOk || step < 1) {
      return Error::New(fmt::format("invalid step in {}", Quote(element)));
    }
  }

  int64_t start = b.min;
  int64_t end = b.max;
  if (range == "*") {
    // the whole field, thinned by the step
  } else if (size_t dash = range.find('-'); dash == std::string_view::npos) {
    IntParse r = ParseDecimal(range, start);
    if (r == IntParse::kOverflow) return OutOfRange(element, b);
    if (r != IntParse::kOk) return Error::New(fmt::format("invalid value {}", Quote(element)));
    end = has_step ? b.max : start;  // "5/15" runs from 5 to the field's end
  } else {
    IntParse r = ParseDecimal(TrimSpace(range.substr(0, dash)), start);
    if (r == IntParse::kOverflow) return OutOfRange(element, b);
    if (r != IntParse::kOk) {
      return Error::New(fmt::format("invalid range start in {}", Quote(element)));
    }
    r = ParseDecimal(TrimSpace(range.substr(dash + 1)), end);
    if (r == IntParse::kOverflow) return OutOfRange(element, b);
    if (r != IntParse::kOk) {
      return Error::New(fmt::format("invalid range end in {}", Quote(element)));
    }
  }
  // Minute "50-10" fails because start > end, and "0-60" fails because 60 > 59.
  if (start < b.min || end > b.max || start > end) return OutOfRange(element, b);

  // start and end lie within the field, so end - v never overflows and the
  // loop stops before v + step could.
  for (int64_t v = start;; v += step) {
    values.insert(static_cast<int>(v));
    if (end - v < step) break;
  }
  return {};
}

Result<std::vector<int>> ParseCronField(std::string_view field, Bounds b) {
  std::set<int> values;
  size_t pos = 0;
  while (true) {
    size_t comma = field.find(',', pos);
    std::string_view element = TrimSpace(
        field.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    // A bare "*" element empties the whole field, so "5,*" means every value. Elements after the
    // "*" are not parsed.
    if (element == "*") return std::vector<int>{};
    if (Error err = ParseCronPart(element, b, values)) return Fail(err);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return std::vector<int>(values.begin(), values.end());
}

std::string JoinField(const std::vector<int>& values) {
  // An empty list is written "*", matching how ParseCronField reads it.
  if (values.empty()) return "*";
  return fmt::format("{}", fmt::join(values, ","));
}

}  // namespace

std::string Schedule::Cron() const {
  if (IsInterval()) return "@every " + DurationString(Interval);
  return fmt::format("{} {} {} {} {}", JoinField(Minutes), JoinField(Hours), JoinField(DaysOfMonth),
                     JoinField(Months), JoinField(DaysOfWeek));
}

std::string Schedule::Describe() const {
  if (IsInterval()) return "every " + DurationString(Interval);
  // For example, "0 2 * * *" describes as "daily at 02:00"; two hours or any day or month
  // restriction falls back to the cron form.
  if (Hours.size() == 1 && Minutes.size() == 1 && DaysOfMonth.empty() && Months.empty() &&
      DaysOfWeek.empty()) {
    return fmt::format("daily at {:02d}:{:02d}", Hours[0], Minutes[0]);
  }
  return "cron " + Cron();
}

Result<Schedule> ParseCron(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (fields.size() != 5) {
    return Fail(Error::New(fmt::format("expected 5 fields (min hour dom month dow), got {} in {}",
                                       fields.size(), Quote(text))));
  }
  struct FieldSpec {
    const char* name;
    Bounds bounds;
  };
  static constexpr FieldSpec kSpecs[5] = {{"minute field", {0, 59}},
                                          {"hour field", {0, 23}},
                                          {"day-of-month field", {1, 31}},
                                          {"month field", {1, 12}},
                                          {"day-of-week field", {0, 7}}};
  std::vector<int> lists[5];
  for (size_t i = 0; i < 5; ++i) {
    Result<std::vector<int>> list = ParseCronField(fields[i], kSpecs[i].bounds);
    // The error is wrapped with the field's name, e.g. "hour field".
    if (!list) return Fail(Wrap(list.error(), kSpecs[i].name));
    lists[i] = std::move(*list);
  }
  // Sunday may be written as 7; store it as 0 only.
  std::set<int> dow;
  // For example, "0,7" stores {0}, and "5-7" stores {0, 5, 6}.
  for (int d : lists[4]) dow.insert(d == 7 ? 0 : d);

  Schedule s;
  s.Minutes = std::move(lists[0]);
  s.Hours = std::move(lists[1]);
  s.DaysOfMonth = std::move(lists[2]);
  s.Months = std::move(lists[3]);
  s.DaysOfWeek.assign(dow.begin(), dow.end());
  return s;
}

Result<Schedule> ParseDailyAt(std::string_view text) {
  std::string_view t = TrimSpace(text);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) {
    return Fail(Error::New(fmt::format("expected HH:MM, got {}", Quote(text))));
  }
  int64_t hour = 0;
  // The parts around the colon are not trimmed, so "2 :05" fails. ParseDecimal accepts a sign, so
  // "+2:05" parses, while "2:05:00" fails on the minute.
  if (ParseDecimal(t.substr(0, colon), hour) != IntParse::kOk || hour < 0 || hour > 23) {
    return Fail(Error::New(fmt::format("invalid hour in {} (expected 0\u201323)", Quote(text))));
  }
  int64_t minute = 0;
  if (ParseDecimal(t.substr(colon + 1), minute) != IntParse::kOk || minute < 0 || minute > 59) {
    return Fail(Error::New(fmt::format("invalid minute in {} (expected 0\u201359)", Quote(text))));
  }
  Schedule s;
  // The other lists stay empty and Interval stays 0, so this is a calendar schedule.
  s.Minutes = {static_cast<int>(minute)};
  s.Hours = {static_cast<int>(hour)};
  return s;
}

Result<Schedule> ParseEvery(Duration d) {
  // Zero and negative durations are rejected.
  if (d <= Duration::zero()) {
    return Fail(Error::New("interval must be positive, got " + DurationString(d)));
  }
  Schedule s;
  s.Interval = d;
  return s;
}

}  // namespace velkor::value
