// The rule for names that become file or item names (scheduled jobs,
// secrets): letters, digits, ".", "_" and "-", at least one character, and
// neither "." nor "..", which would name a folder itself or its parent.
#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace velkor::commands {

// "<subject> is required", "<subject> must match [A-Za-z0-9._-]+",
// "<subject> must not be "." or ".."", or no error.
Error CheckName(std::string_view name, std::string_view subject);

}  // namespace velkor::commands
