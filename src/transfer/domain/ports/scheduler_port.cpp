/*
 * Checks scheduler backend names by exact match against the fixed list of five, which is rebuilt
 * on each call.
 */
#include "transfer/domain/ports/scheduler_port.hpp"

#include <algorithm>

namespace velkor::ports {

std::vector<SchedulerBackend> ValidSchedulerBackends() {
  return {SchedulerBackend(kBackendSystemd), SchedulerBackend(kBackendCron),
          SchedulerBackend(kBackendLaunchd), SchedulerBackend(kBackendTaskScheduler),
          SchedulerBackend(kBackendAuto)};
}

bool SchedulerBackend::IsValid() const {
  std::vector<SchedulerBackend> valid = ValidSchedulerBackends();
  // The match is case-sensitive, so "Cron" is not valid.
  return std::find(valid.begin(), valid.end(), *this) != valid.end();
}

}  // namespace velkor::ports
