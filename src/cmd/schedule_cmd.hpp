// The schedule commands: install, list, query and remove recurring sync runs
// in the host's scheduler, through the schedule service over the backend
// that --backend selects. Their texts are English only, and their errors are
// reported without the usage text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/cli/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/application/commands/schedule.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"
#include "transfer/domain/value/schedule.hpp"

namespace velkor::cmd {

// The flags of all four commands; a flag registered on several of them
// writes the same field.
struct scheduleOptions {
  std::string Name;
  std::string Config;
  std::string Cron;
  Duration Every{0};
  std::string DailyAt;
  std::string Backend;
  bool System = false;
  bool IfExists = false;
  std::vector<std::string> ExtraArgs;
};

// Builds the scheduler of a backend name (scheduler::NewScheduler in the
// program; tests point it at a private host).
using schedulerFactory =
    std::function<Result<std::shared_ptr<ports::SchedulerPort>>(std::string_view backend)>;

// The schedule service over the scheduler of `backend`; the factory's error
// is returned unchanged.
Result<std::shared_ptr<commands::ScheduleService>> NewScheduleService(
    const std::string& backend, const schedulerFactory& factory);

// The schedule the flags give: exactly one of --cron, --every (when given,
// even as 0) and --daily-at.
Result<value::Schedule> buildScheduleFromFlags(platform::cli::Command& cmd,
                                               const scheduleOptions& opts);

// --backend, "auto" when empty; refused unless one of ValidSchedulerBackends.
Result<std::string> resolveBackend(const scheduleOptions& opts);

// The summary after an install. The next run is shown only when a status
// query succeeds and reports one.
void printInstallSummary(platform::cli::Command& cmd, commands::ScheduleService& service,
                         const ports::ScheduledJob& job);

// Warns on the error stream when the configuration file keeps S3 keys in it.
void warnPlaintextCredentials(platform::cli::Command& cmd, const config::File& file);

Error runScheduleInstall(platform::cli::Command& cmd, const scheduleOptions& opts,
                         const schedulerFactory& factory);
Error runScheduleList(platform::cli::Command& cmd, const scheduleOptions& opts,
                      const schedulerFactory& factory);
Error runScheduleStatus(platform::cli::Command& cmd, const scheduleOptions& opts,
                        const schedulerFactory& factory);
Error runScheduleRemove(platform::cli::Command& cmd, const scheduleOptions& opts,
                        const schedulerFactory& factory);

// Registers the schedule flags of the four commands on `opts`.
void registerScheduleFlags(platform::cli::Command& install, platform::cli::Command& list,
                           platform::cli::Command& status, platform::cli::Command& remove,
                           scheduleOptions& opts);

// A local time as "2006-01-02 15:04:05", or without seconds.
std::string formatLocalTime(Instant t, bool seconds);

}  // namespace velkor::cmd
