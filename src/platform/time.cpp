/*
 * Implements Instant and Duration arithmetic, formatting and parsing on one signed count of
 * nanoseconds since the Unix epoch. Conversion to calendar fields goes through floor division into
 * seconds and days, then a days-to-civil-date routine; parsing runs the reverse routine and
 * subtracts the zone offset. Unset instants short-circuit formatting, Add and Truncate, while Add,
 * Sub and the Saturating helpers clamp to the int64 range instead of wrapping. Duration text is
 * built from a whole part and a fraction that FracDigits trims.
 */
#include "platform/time.hpp"

#include <fmt/format.h>

#include <limits>

#include "platform/context.hpp"

namespace velkor {

namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Rounds toward negative infinity, unlike C++ division, which truncates: FloorDiv(-1, 1000000000)
// gives -1, not 0, so one nanosecond before the epoch lands in second -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Calendar fields of a UTC instant; nanos stays in [0, 1e9) because ToCivil derives it with floor
// division.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

// Days since 1970-01-01 to civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifts the origin to 0000-03-01 so the leap day ends the shifted year. Traced for z = 0: z
  // becomes 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m 1, and January
  // bumps y to 1970, giving 1970-01-01.
  z += 719468;
  // Floor division of the era, so day counts before year 0 still give a non-negative day of era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0 is March, 11 is February); m maps it back to 1-12.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Inverse of CivilFromDays: DaysFromCivil(1970, 1, 1) gives 0. The day is added linearly, so day
// 31 of a 30-day month gives the same count as the first of the next month.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Negative instants get non-negative remainders: ns = -1 gives secs -1, nanos 999999999, days -1,
// rem 86399, which is 1969-12-31 23:59:59.999999999.
Civil ToCivil(int64_t ns) {
  Civil c{};
  int64_t secs = FloorDiv(ns, kNsPerSec);
  c.nanos = ns - secs * kNsPerSec;
  int64_t days = FloorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>((rem % 3600) / 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Nine zero-padded digits with trailing zeros removed: 500000000 gives ".5", 1 gives ".000000001",
// 0 gives nothing.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  std::string f = fmt::format("{:09d}", nanos);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return "." + f;
}

}  // namespace

Instant Instant::FromTimePoint(std::chrono::system_clock::time_point tp) {
  return Instant(
      std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Instant Instant::Now() { return FromTimePoint(std::chrono::system_clock::now()); }

int64_t Instant::Unix() const { return FloorDiv(ns_, kNsPerSec); }

std::chrono::system_clock::time_point Instant::TimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns_)));
}

Instant Instant::Add(Duration d) const {
  if (!set_) return *this;
  int64_t out;
  // On overflow the result sticks at the int64 limit in the direction of d.
  if (__builtin_add_overflow(ns_, d.count(), &out)) out = d.count() > 0 ? kMax : kMin;
  return Instant(out);
}

Duration Instant::Sub(Instant other) const {
  int64_t out;
  // Overflow needs operands of opposite signs, so whichever is larger decides the limit.
  if (__builtin_sub_overflow(ns_, other.ns_, &out)) out = ns_ > other.ns_ ? kMax : kMin;
  return Duration(out);
}

Instant Instant::Truncate(Duration d) const {
  // A non-positive step leaves the instant as it is; otherwise it rounds down, so one nanosecond
  // before the epoch truncated to a second gives -1000000000, not 0.
  if (!set_ || d.count() <= 0) return *this;
  return Instant(FloorDiv(ns_, d.count()) * d.count());
}

std::string Instant::RFC3339Nano() const {
  if (!set_) return "0001-01-01T00:00:00Z";
  Civil c = ToCivil(ns_);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, Fraction(c.nanos));
}

std::string Instant::RFC3339() const {
  if (!set_) return "0001-01-01T00:00:00Z";
  Civil c = ToCivil(ns_);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string Instant::String() const {
  if (!set_) return "0001-01-01 00:00:00 +0000 UTC";
  Civil c = ToCivil(ns_);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} +0000 UTC", c.year, c.month,
                     c.day, c.hour, c.minute, c.second, Fraction(c.nanos));
}

// The date and time up to the seconds are checked by position, "2024-01-02T03:04:05" filling bytes
// 0 to 18; an optional fraction and then a required zone are read from byte 19. Field ranges are
// checked, but not the day against the month's length, and a second of 60 carries into the next
// minute.
Result<Instant> ParseRFC3339(std::string_view text) {
  auto bad = [&]() {
    return Fail(Error::New(fmt::format("parsing time \"{}\": not RFC 3339", text)));
  };
  auto digits = [&](size_t pos, size_t n, int64_t& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      char ch = text[pos + i];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, s;
  // digits(0, 4) checks its own bounds, and the size check of 20 then covers every later fixed
  // index, the shortest accepted text being 19 characters plus a zone letter.
  if (!digits(0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(5, 2, mo) ||
      text[7] != '-' || !digits(8, 2, d) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(11, 2, h) ||
      text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  // Digits past the ninth are consumed but ignored, and fewer than nine are scaled up: ".5" gives
  // 500000000 nanoseconds.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (n < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (n == 0) return bad();
    for (; n < 9; ++n) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int64_t oh, om;
    // The offset must be +HH:MM; the size check keeps text[pos + 3] from being read when the text
    // ends after the hours.
    if (!digits(pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(pos + 4, 2, om)) {
      return bad();
    }
    // "+05:30" gives 19800 seconds; it is subtracted below, so 10:00+05:30 becomes 04:30 UTC.
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + s - offset;
  return Instant::FromUnixNano(secs * kNsPerSec + nanos);
}

namespace {

// Go's fmtFrac/fmtInt logic for Duration.String.
std::string FracDigits(uint64_t v, int prec, uint64_t& rest) {
  // Peels prec low decimal digits off v, keeping them only from the first non-zero one upward and
  // adding a point only if any were kept; the high part goes to rest. FracDigits(1500000, 6, rest)
  // gives ".5" and rest 1.
  std::string out;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(out.begin(), '.');
  rest = v;
  return out;
}

}  // namespace

// Below one second the value is shown in ns, µs or ms with a fraction; from one second up it is
// split into hours, minutes and seconds. 3723500000000ns leaves 3723 and ".5" after FracDigits,
// giving 3.5s, then 2m, then 1h: "1h2m3.5s".
std::string DurationString(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // The magnitude is taken in unsigned arithmetic, which also covers the int64 minimum, whose
  // negation does not fit in int64.
  uint64_t u = neg ? (~static_cast<uint64_t>(n) + 1) : static_cast<uint64_t>(n);
  std::string out;
  if (u < static_cast<uint64_t>(kNsPerSec)) {
    int prec;
    std::string unit;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest;
    std::string frac = FracDigits(u, prec, rest);
    out = std::to_string(rest) + frac + unit;
  } else {
    uint64_t rest;
    std::string frac = FracDigits(u, 9, rest);
    uint64_t secs = rest % 60;
    rest /= 60;
    out = std::to_string(secs) + frac + "s";
    if (rest > 0) {
      uint64_t mins = rest % 60;
      rest /= 60;
      out = std::to_string(mins) + "m" + out;
      if (rest > 0) out = std::to_string(rest) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

// Reads an optional sign, then one or more number-unit pairs, summing the magnitude in uint64 and
// applying the sign at the end. A bare "0", signed or not, needs no unit; any other number without
// a unit fails.
Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto bad = [&]() { return Fail(Error::New("time: invalid duration \"" + orig + "\"")); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  uint64_t total = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(kMax) + 1;  // allows the minimum
  while (!s.empty()) {
    size_t i = 0;
    uint64_t v = 0;
    bool pre = false, post = false, overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Flags any value that another digit could push past kLimit; the remaining digits are still
      // consumed and the error comes once the number ends.
      if (v > (kLimit - 9) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
      pre = true;
    }
    if (overflow) return bad();
    uint64_t f = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (scale < 1'000'000'000'000'000'000ULL) {  // keep 18 digits, drop the rest
          f = f * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
        post = true;
      }
    }
    // A lone point as in ".s" has no digits on either side and fails; ".5s" and "5.s" pass.
    if (!pre && !post) return bad();
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    // The unit runs up to the next digit or point, so a multi-byte µ passes through whole and
    // "1h30m" splits into "h" and then "30m".
    std::string_view unit = s.substr(i, u - i);
    uint64_t mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs")
      mult = 1000;
    else if (unit == "ms")
      mult = 1'000'000;
    else if (unit == "s")
      mult = 1'000'000'000;
    else if (unit == "m")
      mult = 60'000'000'000ULL;
    else if (unit == "h")
      mult = 3'600'000'000'000ULL;
    else if (unit.empty())
      return Fail(Error::New("time: missing unit in duration \"" + orig + "\""));
    else {
      return Fail(Error::New("time: unknown unit \"" + std::string(unit) + "\" in duration \"" +
                             orig + "\""));
    }
    // Checked before multiplying, so "3000000h" is rejected instead of wrapping.
    if (v > kLimit / mult) return bad();
    v *= mult;
    if (f > 0) {
      // f/scale of a unit, computed without overflow in long double: the
      // fraction is below one unit, so the rounding error is far below 1ns.
      v += static_cast<uint64_t>(static_cast<long double>(f) * static_cast<long double>(mult) /
                                 static_cast<long double>(scale));
      if (v > kLimit) return bad();
    }
    // Each pair is at most kLimit, so the sum fits in uint64 before it is compared.
    total += v;
    if (total > kLimit) return bad();
    s.remove_prefix(u);
  }
  // kLimit fits only when negated: "-2562047h47m16.854775808s" parses as the int64 minimum, while
  // the same text without the sign fails.
  if (!neg && total > static_cast<uint64_t>(kMax)) return bad();
  // Two's-complement negation in uint64; a total equal to kLimit yields the int64 minimum.
  int64_t ns = neg ? static_cast<int64_t>(~total + 1) : static_cast<int64_t>(total);
  return Duration(ns);
}

Duration SaturatingAdd(Duration a, Duration b) {
  int64_t out;
  // A sum can only overflow when both operands share a sign, so b's sign picks the limit.
  if (__builtin_add_overflow(a.count(), b.count(), &out)) out = b.count() > 0 ? kMax : kMin;
  return Duration(out);
}

Duration SaturatingMul(Duration d, int64_t factor) {
  int64_t out;
  if (__builtin_mul_overflow(d.count(), factor, &out)) {
    // The sign of the true product picks the limit; a factor of 0 never overflows.
    out = ((d.count() < 0) != (factor < 0)) ? kMin : kMax;
  }
  return Duration(out);
}

Clock SystemClock() {
  return [] { return Instant::Now(); };
}

// The wait defers to SleepFor, so it ends early when the context ends.
Sleeper RealSleeper() {
  return [](const Context& ctx, Duration d) { return SleepFor(ctx, d); };
}

}  // namespace velkor
