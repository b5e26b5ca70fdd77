#include "transfer/application/commands/name_rule.hpp"

#include <re2/re2.h>

#include <string>

namespace velkor::commands {

namespace {
// Compiled once, when the program starts.
const RE2 kNameRule("^[A-Za-z0-9._-]+$");
}  // namespace

Error CheckName(std::string_view name, std::string_view subject) {
  std::string s(subject);
  if (name.empty()) return Error::New(s + " is required");
  if (!RE2::PartialMatch(name, kNameRule)) return Error::New(s + " must match [A-Za-z0-9._-]+");
  // Names become file names: these two would name a folder or its parent.
  if (name == "." || name == "..") return Error::New(s + " must not be \".\" or \"..\"");
  return {};
}

}  // namespace velkor::commands
