// JSON text in the form the stored metadata, the event log and the status page
// share: compact, map keys sorted, "<", ">", "&", U+2028 and U+2029 escaped as
// \u sequences, invalid UTF-8 replaced by U+FFFD. Never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.hpp"

namespace velkor {

// Compact text; `indent` >= 0 pretty-prints with that many spaces.
std::string DumpJSON(const nlohmann::json& value, int indent = -1);
std::string DumpJSON(const nlohmann::ordered_json& value, int indent = -1);

// Parses JSON text; a syntax error becomes an Error.
Result<nlohmann::json> ParseJSON(std::string_view text);

}  // namespace velkor
