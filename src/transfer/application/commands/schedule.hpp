// The schedule service: checks job names and guards installing and removing
// a job against what the scheduler reports now, then hands the call to the
// scheduler port. Built per command by the composition root over the chosen
// scheduler backend; used from one task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"

namespace velkor::commands {

class ScheduleService {
 public:
  explicit ScheduleService(std::shared_ptr<ports::SchedulerPort> sched)
      : sched_(std::move(sched)) {}

  // Refuses a job whose name is already installed.
  Error Install(const Context& ctx, const ports::ScheduledJob& job);
  // A job that is not installed is an error unless `if_exists`.
  Error Remove(const Context& ctx, const std::string& name, bool if_exists);
  Result<ports::JobStatus> Status(const Context& ctx, const std::string& name);
  // The port's answers, passed through.
  ports::SchedulerBackend Backend() const;
  Result<std::vector<ports::ScheduledJob>> List(const Context& ctx);

 private:
  std::shared_ptr<ports::SchedulerPort> sched_;
};

std::shared_ptr<ScheduleService> NewScheduleService(std::shared_ptr<ports::SchedulerPort> sched);

// The job-name check: CheckName (name_rule.hpp) with "--name".
Error CheckJobName(const std::string& name);

}  // namespace velkor::commands
