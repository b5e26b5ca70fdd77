#include "transfer/application/commands/name_rule.hpp"

#include <re2/re2.h>

namespace velkor::commands {

namespace {
// Compiled once, when the program starts.
const RE2 kNameRule("^[A-Za-z0-9._-]+$");
}  // namespace

bool MatchesNameRule(std::string_view name) { return RE2::PartialMatch(name, kNameRule); }

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

}  // namespace velkor::commands
