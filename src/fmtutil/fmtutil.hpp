// Formatting helpers for numbers shown to people (line console, dashboard,
// report tables), and readers that pull one field out of an event payload
// whatever numeric shape its emitter used.
//
// None of these fails: a missing or unusable value yields the type's zero
// value. An absent payload (JSON null or anything but an object) reads like a
// missing key. Thread-safety: pure functions; the readers only read the
// payload, which the caller must not change meanwhile.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velkor::fmtutil {

// "512 B", "1.5 KB", "1024.0 KB", "5.0 GB": steps of 1024 up to PB, one
// decimal; anything below 1024 (negative values too) as whole bytes.
std::string FormatBytes(int64_t n);
// "999", "1,234,567"; below 1000 (negative values too) without separators.
std::string FormatNumber(int64_t n);
// "12s", "1m", "2m 5s", "1h 0m", "25h 1m 1s"; under a minute rounded to
// whole seconds, otherwise truncated.
std::string FormatDuration(double seconds);

// The text at `key`; "" for anything that is not a string.
std::string GetString(const nlohmann::json& payload, std::string_view key);
// A boolean, or a string equal to "true" in any letter case.
bool GetBool(const nlohmann::json& payload, std::string_view key);
// The number at `key` as T (double, int or int64_t): numbers of any kind,
// and strings holding a number (surrounding white space allowed). Integer
// results truncate fractions toward zero and saturate at T's limits.
template <class T>
T GetNumber(const nlohmann::json& payload, std::string_view key);
double GetFloat64(const nlohmann::json& payload, std::string_view key);
int GetInt(const nlohmann::json& payload, std::string_view key);
int64_t GetInt64(const nlohmann::json& payload, std::string_view key);

}  // namespace velkor::fmtutil
