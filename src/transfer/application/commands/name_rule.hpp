// The rule for names that become file or item names (scheduled jobs,
// secrets): letters, digits, ".", "_" and "-", at least one character, and
// neither "." nor "..", which would name a folder itself or its parent.
#pragma once

#include <string_view>

namespace velkor::commands {

// Whether the whole text matches ^[A-Za-z0-9._-]+$.
bool MatchesNameRule(std::string_view name);
// "." or "..".
bool IsDotName(std::string_view name);

}  // namespace velkor::commands
