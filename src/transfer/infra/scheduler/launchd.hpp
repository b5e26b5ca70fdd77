// The launchd backend (macOS): a job is a property list, a LaunchAgent for
// the user or a LaunchDaemon host-wide, loaded with "launchctl bootstrap".
// The factory refuses it on Linux; rendering is a pure function and works
// anywhere.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler {

class launchdScheduler : public base {
 public:
  using base::base;

  ports::SchedulerBackend Backend() const override {
    return ports::SchedulerBackend(ports::kBackendLaunchd);
  }
  Error Install(const Context& ctx, const ports::ScheduledJob& job) override;
  Error Remove(const Context& ctx, std::string_view name) override;
  Result<ports::JobStatus> Status(const Context& ctx, std::string_view name) override;

 private:
  Result<std::string> plistPath(std::string_view name, bool system) const;
};

std::string launchdLabel(std::string_view name);
// "system" host-wide, "gui/<uid>" per user.
std::string launchdDomain(bool system);
std::string xmlEscape(std::string_view s);

// One StartCalendarInterval entry: key ("Minute", "Hour", "Day", "Month",
// "Weekday") to value; an absent key means every value.
using launchdCalendarEntry = std::vector<std::pair<std::string, int>>;
Result<std::vector<launchdCalendarEntry>> launchdCalendarDicts(const value::Schedule& s);
std::string renderCalendarDicts(const std::vector<launchdCalendarEntry>& entries);
Result<std::string> renderLaunchdPlist(const ports::ScheduledJob& job);

}  // namespace velkor::scheduler
