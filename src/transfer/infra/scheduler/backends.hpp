// What the scheduler backends share: the runner and registry every backend
// holds, the host folders they write to, the selection tables, the privilege
// check, the default log path and the job's command line.
//
// Internal to the scheduler directory (and its tests); the rest of the
// program goes through NewScheduler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"
#include "transfer/infra/appdir/paths.hpp"
#include "transfer/infra/scheduler/runner.hpp"

namespace velkor::scheduler {

// Whether the process runs with effective user id 0.
bool isElevated();

// The host-wide places the backends use. Tests point them at temp folders;
// NewScheduler uses the defaults.
struct hostLayout {
  std::string SystemdRunDir = "/run/systemd/system";     // exists when systemd runs
  std::string CronDir = "/etc/cron.d";                   // host-wide cron files
  std::string SystemdSystemDir = "/etc/systemd/system";  // host-wide units
  std::string LaunchDaemonsDir = "/Library/LaunchDaemons";
  std::function<bool()> Elevated = isElevated;
};

// The part every backend holds. Every backend lists the registry, whatever
// backend installed a job. A backend lives for one command invocation, holds
// no open files and is not meant for concurrent calls.
class base : public ports::SchedulerPort {
 public:
  base(std::shared_ptr<const commandRunner> runner, appdir::Registry reg, hostLayout host)
      : runner(std::move(runner)), reg(std::move(reg)), host(std::move(host)) {}

  Result<std::vector<ports::ScheduledJob>> listFromRegistry() const { return reg.List(); }
  Result<std::vector<ports::ScheduledJob>> List(const Context&) final { return listFromRegistry(); }

 protected:
  // The privilege error for a host-wide job when not elevated.
  Error checkPrivilege(const ports::ScheduledJob& job) const;
  // The registry's part of a status: the name, and Installed when the job
  // has an entry. `system` (if given) gets the entry's scope.
  Result<ports::JobStatus> registryStatus(std::string_view name, bool* system = nullptr) const;
  // Whether the job was installed host-wide; a job without an entry counts
  // as a per-user one.
  Result<bool> registryScope(std::string_view name) const;
  // The user's own home ($HOME), not the application home.
  static Result<std::string> userHome();

  std::shared_ptr<const commandRunner> runner;
  appdir::Registry reg;
  hostLayout host;
};

using backendConstructor = std::function<std::shared_ptr<ports::SchedulerPort>(
    std::shared_ptr<const commandRunner>, appdir::Registry, hostLayout)>;
using backendValidator = std::function<Error(const commandRunner&, const hostLayout&)>;

const std::map<std::string, backendConstructor, std::less<>>& backendConstructors();
const std::map<std::string, backendValidator, std::less<>>& backendValidators();

// The availability check of `name`; "unsupported scheduler backend %q" for
// an unknown one.
Error validateBackend(std::string_view name, const commandRunner& runner, const hostLayout& host);
// Selection and construction: "auto" or "" resolved, then checked and built.
Result<std::shared_ptr<ports::SchedulerPort>> newSchedulerWith(
    std::string_view backend, std::shared_ptr<const commandRunner> runner, appdir::Registry reg,
    hostLayout host = {});

// Fills an empty LogPath with "<home>/logs/<name>.log"; leaves it empty when
// the logs folder is not available.
ports::ScheduledJob ensureLogPath(ports::ScheduledJob job);

// Job names become file names, unit names and marker lines: only letters,
// digits, ".", "_" and "-" are accepted.
Error checkJobName(std::string_view name);

// The job's command: executable, "sync", "--config", configuration path,
// then the extra arguments, each one element.
std::vector<std::string> jobCommand(const ports::ScheduledJob& job);

// Refuses an element with a control character other than a tab: a line
// break would end the line or setting that holds the command.
Error checkCommandElement(std::string_view element);

// The command as one line for sh (cron): every element stays exactly one
// word. Plain elements are written bare, those with blanks or tabs only in
// double quotes, anything else in single quotes; "%" is escaped for cron.
// Elements with control characters (line breaks included) are refused.
Result<std::string> shellCommandLine(const std::vector<std::string>& elements);
// The same for a systemd ExecStart= value, quoted by systemd's own rules
// ("%" and "$" doubled).
Result<std::string> systemdCommandLine(const std::vector<std::string>& elements);

}  // namespace velkor::scheduler
