// Shell-command hooks: each phase may name a command that `sh -c` runs with
// the event in VELKOR_* environment variables. Keys, run ids and error texts
// reach the command only through the environment, never inside its text, so
// nothing from outside can change what the shell runs.
//
// Thread-safety: the adapter and the runner hold no mutable state; Fire may be
// called from many tasks at once (object hooks run on the worker tasks).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/domain/ports/hook.hpp"

namespace velkor::hook {

// Entries the hook command sees on top of the process's environment, as
// (name, value) pairs.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Runs one command synchronously.
class commandRunner {
 public:
  virtual ~commandRunner() = default;
  // Runs `command` to its end with the process's environment plus `env` (an
  // entry replaces a variable of the same name). Standard output and standard
  // error go to the file descriptor `out_fd`; standard input is empty. The end
  // of `ctx` kills the command and returns ctx's error. A start failure or an
  // exit status other than zero is an error.
  virtual Error Run(const Context& ctx, const std::string& command, const EnvEntries& env,
                    int out_fd) = 0;
};

// Runs commands as {"sh", "-c", command}. The output goes to a descriptor
// rather than through a pipe, so a process that the command leaves running
// in the background cannot hold the hook up.
class shellRunner : public commandRunner {
 public:
  Error Run(const Context& ctx, const std::string& command, const EnvEntries& env,
            int out_fd) override;
};

// The hook environment of one event: VELKOR_PHASE, VELKOR_RUN_ID,
// VELKOR_STATUS, VELKOR_SOURCE, VELKOR_DESTINATION always; the key, size and
// version id, the statistics and the error when the event has them.
EnvEntries HookEnvironment(const ports::HookEvent& event);

// Go's strconv.FormatFloat(v, 'f', -1, 64): fixed-point, shortest exact.
std::string FormatSeconds(double seconds);

class CommandAdapter : public ports::HookPort {
 public:
  // `commands` maps a phase to its command; a missing or empty text runs
  // nothing. The command's output goes to `out_fd`, which must stay open
  // for the adapter's life.
  CommandAdapter(std::map<std::string, std::string> commands, std::shared_ptr<commandRunner> runner,
                 int out_fd);

  // "<phase> hook: <cause>" when the command fails to start or exits non-zero.
  Error Fire(const Context& ctx, const ports::HookEvent& event) override;

 private:
  std::map<std::string, std::string> commands_;
  std::shared_ptr<commandRunner> runner_;
  int out_fd_;
};

// An adapter with the shell runner, writing the commands' output to the
// process's standard error.
std::shared_ptr<CommandAdapter> NewCommandAdapter(std::map<std::string, std::string> commands);

}  // namespace velkor::hook
