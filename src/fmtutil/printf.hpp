// Printf-style formatting of the catalog's message formats with event payload
// values, for text shown to people (consoles, reports).
//
// Verbs: %v (a value's default form), %s, %d, %f/%.Nf, %q and %%, with an
// optional width. Default forms: a text as it is, an integer in decimal, a
// float in its shortest form that reads back the same (%e form from 1e+06 on
// and below 1e-04), a bool as true/false, null or an absent value as
// "<nil>", a list as "[a b]", a map as "map[k:v ...]" with sorted keys. A
// verb given another kind than it expects prints the value's default form; a
// verb without an argument prints "%!v(MISSING)"; arguments beyond the verbs
// are ignored.
//
// Every argument's text loses its control characters and has invalid UTF-8
// replaced, so values from outside, such as keys and error texts, cannot move
// the cursor or change the terminal. The format itself is kept as it is.
//
// Thread-safety: pure functions.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velkor::fmtutil {

// The argument for a key missing from a payload; prints as "<nil>".
nlohmann::json Absent();
// The value under `key`, or Absent() when the payload has none.
nlohmann::json Raw(const nlohmann::json& payload, std::string_view key);

std::string Sprintf(std::string_view format, std::initializer_list<nlohmann::json> args);

// The default form of a value (as %v prints it, before stripping).
std::string FormatValue(const nlohmann::json& value);
// `text` without C0 and C1 control characters and DEL; invalid UTF-8 bytes
// become U+FFFD.
std::string StripControl(std::string_view text);

}  // namespace velkor::fmtutil
