// Time values shared by every layer.
//
// Instant is a UTC point in time with nanosecond resolution and a distinct zero
// value ("no time"), which prints as "0001-01-01 00:00:00 +0000 UTC". Duration is
// std::chrono::nanoseconds with the "1h2m3.5s" text form for parsing and
// printing. "Now" is always injected as a Clock; waits go through a Sleeper so
// tests never sleep for real.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velkor {

using Duration = std::chrono::nanoseconds;

class Instant {
 public:
  Instant() = default;  // the zero instant
  static Instant FromUnixNano(int64_t ns) { return Instant(ns); }
  static Instant FromUnix(int64_t sec, int64_t nsec = 0) {
    return Instant(sec * 1'000'000'000 + nsec);
  }
  static Instant FromTimePoint(std::chrono::system_clock::time_point tp);
  static Instant Now();

  bool IsZero() const { return !set_; }
  // Nanoseconds since the Unix epoch; 0 for the zero instant.
  int64_t UnixNano() const { return ns_; }
  int64_t Unix() const;  // floor seconds
  std::chrono::system_clock::time_point TimePoint() const;

  // Saturating; the zero instant stays zero.
  Instant Add(Duration d) const;
  // Saturating difference; zero instants count as the Unix epoch.
  Duration Sub(Instant other) const;
  Instant Truncate(Duration d) const;

  // RFC 3339 with up to nine fractional digits, trailing zeros trimmed, "Z"
  // ("2006-01-02T15:04:05.999999999Z"). The zero instant gives
  // "0001-01-01T00:00:00Z".
  std::string RFC3339Nano() const;
  // RFC 3339 to the second ("2006-01-02T15:04:05Z").
  std::string RFC3339() const;
  // "2006-01-02 15:04:05.999999999 +0000 UTC".
  std::string String() const;

  friend bool operator==(const Instant&, const Instant&) = default;
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    if (a.set_ != b.set_)
      return a.set_ ? std::strong_ordering::greater : std::strong_ordering::less;
    return a.ns_ <=> b.ns_;
  }

 private:
  explicit Instant(int64_t ns) : ns_(ns), set_(true) {}
  int64_t ns_ = 0;
  bool set_ = false;
};

// Parses RFC 3339 ("2024-01-02T03:04:05Z", fractional seconds and numeric
// offsets accepted); the result is UTC.
Result<Instant> ParseRFC3339(std::string_view text);

// Go's duration text: "1h2m3.5s", "500ms", "1.5µs", "0s".
std::string DurationString(Duration d);
// Parses Go's duration text ("1m30s", "-1.5h", "300ms", "2h45m"); units
// ns, us, µs, ms, s, m, h; "0" alone is accepted.
Result<Duration> ParseDuration(std::string_view text);

// Saturating arithmetic for back-off doubling and estimates.
Duration SaturatingAdd(Duration a, Duration b);
Duration SaturatingMul(Duration d, int64_t factor);

using Clock = std::function<Instant()>;
// The system clock as a Clock.
Clock SystemClock();

class Context;
// Waits for a duration or until the context ends; returns the context's error
// in the latter case.
using Sleeper = std::function<Error(const Context&, Duration)>;
Sleeper RealSleeper();

}  // namespace velkor
