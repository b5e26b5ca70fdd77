// Schedule: when a recurring sync job fires, either a set of cron-style
// calendar fields or a fixed interval.
//
// A value made by ParseCron, ParseDailyAt or ParseEvery keeps these
// invariants: an empty list means every value of its field (cron's "*"); a
// non-empty list is sorted ascending, holds no duplicates and stays within its
// field's range; day of week 7 is stored as 0. A calendar schedule has
// Interval 0; an interval schedule (Interval > 0) has five empty lists, and
// readers ignore the lists then.
//
// Thread-safety: a plain value; copy freely. All functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor::value {

struct Schedule {
  std::vector<int> Minutes;      // 0 to 59
  std::vector<int> Hours;        // 0 to 23
  std::vector<int> DaysOfMonth;  // 1 to 31
  std::vector<int> Months;       // 1 to 12
  std::vector<int> DaysOfWeek;   // 0 to 6, 0 = Sunday
  Duration Interval{0};          // > 0: fires every Interval

  bool IsInterval() const { return Interval > Duration::zero(); }
  // "@every 1m30s" for an interval, else five blank-separated fields, each
  // "*" when empty or its values joined by ",". Steps and ranges are not
  // reconstructed.
  std::string Cron() const;
  // "every 30m0s", "daily at 02:00" or "cron <Cron()>".
  std::string Describe() const;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// A five-field cron expression ("min hour dom month dow"), numbers only.
Result<Schedule> ParseCron(std::string_view text);
// A time of day "HH:MM" (one-digit parts accepted).
Result<Schedule> ParseDailyAt(std::string_view text);
// A fixed interval greater than zero.
Result<Schedule> ParseEvery(Duration d);

}  // namespace velkor::value
