// The Windows Task Scheduler backend: a job is a scheduled task
// "velkor-<name>" created, queried and deleted with schtasks. The factory
// refuses it on Linux; the argument lists are pure functions of the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler {

class taskSchedulerScheduler : public base {
 public:
  using base::base;

  ports::SchedulerBackend Backend() const override {
    return ports::SchedulerBackend(ports::kBackendTaskScheduler);
  }
  Error Install(const Context& ctx, const ports::ScheduledJob& job) override;
  Error Remove(const Context& ctx, std::string_view name) override;
  Result<ports::JobStatus> Status(const Context& ctx, std::string_view name) override;
};

std::string taskName(std::string_view name);
// The task's program text: both paths in double quotes, then the extra
// arguments, each one argument for the Windows command-line parser.
Result<std::string> taskRunCommand(const ports::ScheduledJob& job);
Result<std::vector<std::string>> taskScheduleArgs(const value::Schedule& s);
Result<std::vector<std::string>> taskCreateArgs(const ports::ScheduledJob& job);

}  // namespace velkor::scheduler
