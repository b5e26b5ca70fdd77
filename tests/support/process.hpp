// Runs a child program to its end and collects its standard output.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velkor::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input and
// the current environment plus `env` (an empty value removes a variable).
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 const std::string& input = "",
                                 const std::map<std::string, std::string>& env = {});

// The current environment with AWS_* removed and `env` applied, as
// "NAME=value" entries.
std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& env);

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();

}  // namespace velkor::testing
