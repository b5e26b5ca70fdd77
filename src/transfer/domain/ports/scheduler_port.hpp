// The scheduler port: the interface behind which one operating-system
// scheduler (cron, systemd timers, launchd, Windows Task Scheduler) installs,
// lists, queries and removes recurring sync jobs, and the records that travel
// through it.
//
// The records are plain values. Implementations are held as
// std::shared_ptr<SchedulerPort>; each call is made by one command invocation
// and implementations need not be safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/domain/value/schedule.hpp"

namespace velkor::ports {

inline constexpr std::string_view kBackendSystemd = "systemd";
inline constexpr std::string_view kBackendCron = "cron";
inline constexpr std::string_view kBackendLaunchd = "launchd";
inline constexpr std::string_view kBackendTaskScheduler = "taskscheduler";
inline constexpr std::string_view kBackendAuto = "auto";

// The name of one scheduler. "auto" is accepted on the command line and
// resolved by the scheduler factory; the other four are what the backends
// report. Comparison is exact and case-sensitive.
class SchedulerBackend {
 public:
  SchedulerBackend() = default;
  explicit SchedulerBackend(std::string_view name) : name_(name) {}

  const std::string& String() const { return name_; }
  // One of ValidSchedulerBackends().
  bool IsValid() const;

  friend bool operator==(const SchedulerBackend&, const SchedulerBackend&) = default;
  friend bool operator==(const SchedulerBackend& b, std::string_view name) {
    return b.name_ == name;
  }

 private:
  std::string name_;
};

// "systemd", "cron", "launchd", "taskscheduler", "auto", in this order.
std::vector<SchedulerBackend> ValidSchedulerBackends();

// A recurring job. The schedule registry stores it as JSON keyed by these
// field names, so the names and their order are part of the stored format.
struct ScheduledJob {
  std::string Name;        // unique job name
  std::string ConfigPath;  // absolute path of the job's YAML configuration
  std::string BinaryPath;  // absolute path of the program's own executable
  value::Schedule Schedule;
  SchedulerBackend Backend;            // the backend that installed it, never "auto"
  bool System = false;                 // host-wide install rather than per user
  std::string LogPath;                 // job output; empty = none
  std::vector<std::string> ExtraArgs;  // appended after the configuration path
  Instant CreatedAt;

  friend bool operator==(const ScheduledJob&, const ScheduledJob&) = default;
};

// What a scheduler reports about one job. Zero instants and an absent exit
// code mean "not known".
struct JobStatus {
  std::string Name;
  bool Installed = false;  // the job is in the registry
  bool Active = false;     // the OS scheduler has it loaded or active
  Instant NextRun;
  Instant LastRun;
  std::optional<int> LastExit;

  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

class SchedulerPort {
 public:
  virtual ~SchedulerPort() = default;

  // The backend's own name.
  virtual SchedulerBackend Backend() const = 0;
  // Writes the job into the OS scheduler and saves it in the registry.
  virtual Error Install(const Context& ctx, const ScheduledJob& job) = 0;
  // Every job of the registry, whatever backend installed it.
  virtual Result<std::vector<ScheduledJob>> List(const Context& ctx) = 0;
  // Removes the job from the OS scheduler and from the registry.
  virtual Error Remove(const Context& ctx, std::string_view name) = 0;
  virtual Result<JobStatus> Status(const Context& ctx, std::string_view name) = 0;
};

}  // namespace velkor::ports
