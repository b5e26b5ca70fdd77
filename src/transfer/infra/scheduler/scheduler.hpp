// The scheduler factory: picks the host's scheduler backend by name, checks
// that it can run here, and builds it over the job registry of the
// application home.
//
// Backends: "systemd" (timer units), "cron" (crontab block or /etc/cron.d
// file), "launchd" and "taskscheduler" (written for their systems, refused on
// Linux). "auto" or an empty name is systemd when the host runs it, else cron.
// The registry is the only list of installed jobs; a backend keeps no state
// between calls.
#pragma once

#include <memory>
#include <string_view>

#include "platform/error.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"

namespace velkor::scheduler {

// Opens the registry (its error returned unchanged) and builds the backend.
Result<std::shared_ptr<ports::SchedulerPort>> NewScheduler(std::string_view backend);

}  // namespace velkor::scheduler
