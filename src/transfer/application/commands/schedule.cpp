/*
 * Checks job names and guards scheduler operations, then forwards each call to the scheduler port.
 * Every operation that takes a name checks the name before checking that a port is present, so a
 * bad name is reported even when there is no scheduler. Install and Remove first ask the port for
 * the job's current status and decide from its Installed flag.
 */
#include "transfer/application/commands/schedule.hpp"

#include <fmt/format.h>

#include "platform/quote.hpp"
#include "transfer/application/commands/name_rule.hpp"

namespace velkor::commands {

namespace {
Error NoScheduler() { return Error::New("scheduler is required"); }
}  // namespace

Error CheckJobName(const std::string& name) { return CheckName(name, "--name"); }

std::shared_ptr<ScheduleService> NewScheduleService(std::shared_ptr<ports::SchedulerPort> sched) {
  return std::make_shared<ScheduleService>(std::move(sched));
}

Error ScheduleService::Install(const Context& ctx, const ports::ScheduledJob& job) {
  if (Error err = CheckJobName(job.Name)) return err;
  if (!sched_) return NoScheduler();
  // A status error from the port is returned as is, and nothing is installed.
  Result<ports::JobStatus> st = sched_->Status(ctx, job.Name);
  if (!st) return st.error();
  if (st->Installed) {
    return Error::New(fmt::format("job {} already exists (remove it first or pick another name)",
                                  Quote(job.Name)));
  }
  return sched_->Install(ctx, job);
}

Error ScheduleService::Remove(const Context& ctx, const std::string& name, bool if_exists) {
  if (Error err = CheckJobName(name)) return err;
  if (!sched_) return NoScheduler();
  Result<ports::JobStatus> st = sched_->Status(ctx, name);
  if (!st) return st.error();
  if (st->Installed) return sched_->Remove(ctx, name);
  // A job that is absent counts as success when if_exists is set.
  if (if_exists) return {};
  return Error::New(fmt::format("no scheduled job named {}", Quote(name)));
}

Result<ports::JobStatus> ScheduleService::Status(const Context& ctx, const std::string& name) {
  if (Error err = CheckJobName(name)) return Fail(err);
  if (!sched_) return Fail(NoScheduler());
  return sched_->Status(ctx, name);
}

ports::SchedulerBackend ScheduleService::Backend() const {
  // With no port, a default-constructed backend value.
  return sched_ ? sched_->Backend() : ports::SchedulerBackend();
}

Result<std::vector<ports::ScheduledJob>> ScheduleService::List(const Context& ctx) {
  if (!sched_) return Fail(NoScheduler());
  return sched_->List(ctx);
}

}  // namespace velkor::commands
