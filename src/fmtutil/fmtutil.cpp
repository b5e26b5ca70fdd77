/*
 * Formats byte counts, thousands-separated integers and durations for display, and reads single
 * fields from a JSON payload with lenient typing. Field turns non-object payloads, missing keys
 * and nulls into nullptr; GetString, GetBool and GetNumber then accept only the shapes they
 * understand and return the zero value otherwise. GetNumber dispatches on the JSON kind: strings
 * go through parseNumberFromString and the Parse helpers, floats through FromDouble, and integers
 * through Saturate, so every integer result is clamped to T's range.
 */
#include "fmtutil/fmtutil.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "platform/strings.hpp"

namespace velkor::fmtutil {

namespace {

// Truncates toward zero, saturating at T's limits; NaN gives 0.
template <class T>
T FromDouble(double f) {
  // The bounds below use T's min as a double, which is exact for int and int64_t, and its negation
  // as the first value past max.
  if (std::isnan(f)) return 0;
  f = std::trunc(f);
  if (f <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  // 2^63 is exactly representable; anything at or above it saturates.
  if (f >= -static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(f);
}

template <class T, class U>
T Saturate(U v) {
  // std::cmp_less and cmp_greater compare across signedness without conversion, so a uint64_t of
  // 2^63 checked against int64_t clamps to max instead of wrapping negative.
  if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

bool ParseInt64(std::string_view s, int64_t& out) {
  // One leading '+' is allowed because from_chars rejects it; a second one, as in "++5", fails.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole string must be consumed: "12a" fails rather than reading 12.
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseUint64(std::string_view s, uint64_t& out) {
  // Called only after ParseInt64 has failed, so it covers values above INT64_MAX such as
  // "18446744073709551615".
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// A decimal float; values too large for a double are a failure, values too
// small for one read as the nearest double (zero).
bool ParseFloat64(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text fails first; only a fully consumed number is checked for range.
  if (ptr != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves v alone here; strtod tells overflow from underflow.
    v = std::strtod(std::string(s).c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

// The text branch: no float fallback for integer results, so "3.9" is 0.
template <class T>
T parseNumberFromString(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return 0;
  if constexpr (std::is_floating_point_v<T>) {
    double f = 0;
    return ParseFloat64(s, f) ? f : 0;
  } else {
    int64_t i = 0;
    // Signed first; the unsigned retry keeps values between INT64_MAX and UINT64_MAX, which then
    // saturate to T's max.
    if (ParseInt64(s, i)) return Saturate<T>(i);
    uint64_t u = 0;
    if (ParseUint64(s, u)) return Saturate<T>(u);
    return 0;
  }
}

const nlohmann::json* Field(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string FormatBytes(int64_t n) {
  struct Unit {
    double size;
    const char* label;
  };
  static constexpr Unit kUnits[] = {
      {1125899906842624.0, "PB"}, {1099511627776.0, "TB"}, {1073741824.0, "GB"},
      {1048576.0, "MB"},          {1024.0, "KB"},
  };
  double f = static_cast<double>(n);
  for (const Unit& u : kUnits) {
    // Units go from largest to smallest, so the first one not above the value wins: 1536 gives
    // "1.5 KB", 5368709120 gives "5.0 GB".
    if (f >= u.size) return fmt::format("{:.1f} {}", f / u.size, u.label);
  }
  return fmt::format("{} B", n);
}

std::string FormatNumber(int64_t n) {
  std::string digits = std::to_string(n);
  // Negative values return here too, so the loop below never meets a '-' sign.
  if (n < 1000) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t from_end = digits.size() - i;
    // A comma goes before each digit whose count from the end is a multiple of three: for 1234567
    // (7 digits) at i=1 (6 left) and i=4 (3 left), giving "1,234,567".
    if (i > 0 && from_end % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FormatDuration(double seconds) {
  if (std::isnan(seconds)) return "0s";
  // Negative values also take this branch; {:.0f} rounds, so 59.4 gives "59s".
  if (seconds < 60) return fmt::format("{:.0f}s", seconds);
  // From a minute on, fractions are truncated: 90061.7 becomes 90061, which is 25h 1m 1s.
  int64_t t = FromDouble<int64_t>(seconds);
  int64_t h = t / 3600;
  int64_t m = (t % 3600) / 60;
  int64_t r = t % 60;
  if (h == 0) return r == 0 ? fmt::format("{}m", m) : fmt::format("{}m {}s", m, r);
  return r == 0 ? fmt::format("{}h {}m", h, m) : fmt::format("{}h {}m {}s", h, m, r);
}

std::string GetString(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* v = Field(payload, key);
  if (v == nullptr || !v->is_string()) return "";
  return v->get<std::string>();
}

bool GetBool(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* v = Field(payload, key);
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  // Only the text "true" in any letter case counts; "1" or "yes" read as false.
  if (v->is_string()) return ToLowerASCII(v->get_ref<const std::string&>()) == "true";
  return false;
}

template <class T>
T GetNumber(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* v = Field(payload, key);
  if (v == nullptr) return 0;
  if (v->is_string()) return parseNumberFromString<T>(v->get_ref<const std::string&>());
  if (v->is_number_float()) {
    double f = v->get<double>();
    if constexpr (std::is_floating_point_v<T>) {
      return f;
    } else {
      return FromDouble<T>(f);
    }
  }
  // Unsigned must be tested before integer because nlohmann's is_number_integer is also true for
  // unsigned values, and reading those as int64_t would wrap values above INT64_MAX.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<double>(u);
    } else {
      return Saturate<T>(u);
    }
  }
  if (v->is_number_integer()) {
    int64_t i = v->get<int64_t>();
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<double>(i);
    } else {
      return Saturate<T>(i);
    }
  }
  return 0;  // booleans, objects, arrays
}

// The template is defined only in this file, so these three instantiations are the only T that
// callers elsewhere can use.
template double GetNumber<double>(const nlohmann::json&, std::string_view);
template int GetNumber<int>(const nlohmann::json&, std::string_view);
template int64_t GetNumber<int64_t>(const nlohmann::json&, std::string_view);

double GetFloat64(const nlohmann::json& payload, std::string_view key) {
  return GetNumber<double>(payload, key);
}

int GetInt(const nlohmann::json& payload, std::string_view key) {
  return GetNumber<int>(payload, key);
}

int64_t GetInt64(const nlohmann::json& payload, std::string_view key) {
  return GetNumber<int64_t>(payload, key);
}

}  // namespace velkor::fmtutil
