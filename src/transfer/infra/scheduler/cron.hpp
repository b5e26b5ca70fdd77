// The cron backend: a host-wide job is a file of its own in the cron folder
// ("/etc/cron.d/velkor-<name>"); a per-user job is a marked block in the
// user's crontab, read with "crontab -l" and written back whole with
// "crontab -". Cron itself is never asked about a job: status comes from the
// registry alone.
//
// Two installs for the same user at once can lose one block (each rewrites
// the whole table); nothing guards against that.
#pragma once

#include <string>
#include <string_view>

#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler {

class cronScheduler : public base {
 public:
  using base::base;

  ports::SchedulerBackend Backend() const override {
    return ports::SchedulerBackend(ports::kBackendCron);
  }
  Error Install(const Context& ctx, const ports::ScheduledJob& job) override;
  Error Remove(const Context& ctx, std::string_view name) override;
  Result<ports::JobStatus> Status(const Context& ctx, std::string_view name) override;

 private:
  std::string cronDPath(std::string_view name) const;
  Result<std::string> readUserCrontab(const Context& ctx) const;
};

std::string cronBeginMarker(std::string_view name);
std::string cronEndMarker(std::string_view name);
// The five time fields of a schedule; an interval cron cannot express fails.
Result<std::string> cronScheduleFields(const value::Schedule& s);
Result<std::string> intervalToCronFields(Duration interval);
// The job's command line with the log redirection, if any.
Result<std::string> cronCommandLine(const ports::ScheduledJob& job);
// The three-line block (without a final line feed).
std::string cronManagedBlock(std::string_view name, std::string_view fields,
                             std::string_view command);
// `table` with the block of `name` removed and `block` (when not empty)
// added at the end; the result ends with a line feed unless empty.
std::string replaceCronBlock(std::string_view table, std::string_view name, std::string_view block);

}  // namespace velkor::scheduler
