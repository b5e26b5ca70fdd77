// The systemd backend: a job is a one-shot service that runs the program
// once and a timer that starts it on the job's schedule, both named
// "velkor-<name>". Host-wide jobs go to the system manager's unit folder,
// per-user jobs to ~/.config/systemd/user and "systemctl --user".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler {

class systemdScheduler : public base {
 public:
  using base::base;

  ports::SchedulerBackend Backend() const override {
    return ports::SchedulerBackend(ports::kBackendSystemd);
  }
  Error Install(const Context& ctx, const ports::ScheduledJob& job) override;
  Error Remove(const Context& ctx, std::string_view name) override;
  Result<ports::JobStatus> Status(const Context& ctx, std::string_view name) override;

 private:
  Result<std::string> unitDir(bool system) const;
  // Runs systemctl in the job's scope.
  Result<std::string> systemctl(const Context& ctx, bool system,
                                std::vector<std::string> args) const;
};

// "velkor-<name>".
std::string artifactName(std::string_view name);

struct systemdUnits {
  std::string Service;
  std::string Timer;
};
Result<systemdUnits> renderSystemdUnits(const ports::ScheduledJob& job);
// "OnBootSec=..s\nOnUnitActiveSec=..s" or "OnCalendar=...".
Result<std::string> renderSystemdTrigger(const value::Schedule& s);
Result<std::string> cronToOnCalendar(const value::Schedule& s);
// A decimal count of microseconds since the Unix epoch; anything else, zero
// or negative gives the zero instant.
Instant parseSystemdTimestamp(std::string_view text);

}  // namespace velkor::scheduler
