// commandRunner: how the scheduler backends start the host's scheduler tools
// (crontab, systemctl, launchctl, schtasks). Each call runs one program to its
// end, without a shell, so no argument is ever interpreted by one.
//
// Thread-safety: execRunner holds nothing; calls may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace velkor::scheduler {

class commandRunner {
 public:
  virtual ~commandRunner() = default;
  // The path of `name` on the search path ($PATH); a name with a slash is
  // checked as it is.
  virtual Result<std::string> LookPath(std::string_view name) const = 0;
  // Runs `name` with `args` and returns its standard output. `stdin_text` is
  // the program's input; empty gives it the null device. On failure the error
  // reads "<name> <args>: <cause>: <stderr, else stdout, trimmed>", the
  // program's own words unchanged, so callers may look for them.
  virtual Result<std::string> Run(const Context& ctx, std::string_view stdin_text,
                                  std::string_view name,
                                  const std::vector<std::string>& args) const = 0;
};

// Starts real child processes. Ending the context kills the child; there is
// no time limit and no retry of its own.
class execRunner : public commandRunner {
 public:
  Result<std::string> LookPath(std::string_view name) const override;
  Result<std::string> Run(const Context& ctx, std::string_view stdin_text, std::string_view name,
                          const std::vector<std::string>& args) const override;
};

}  // namespace velkor::scheduler
