/*
 * Turns a job into schtasks arguments and runs them. taskCreateArgs joins the program text from
 * taskRunCommand with the trigger switches from taskScheduleArgs. Install runs schtasks /Create
 * and then records the job in the registry, Remove deletes the task and then the registry entry,
 * and Status asks schtasks whether the task can be queried. The argument lists depend only on the
 * job.
 */
#include "transfer/infra/scheduler/taskscheduler.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/quote.hpp"

namespace velkor::scheduler {

namespace {

constexpr const char* taskDayCodes[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// An extra argument as the Windows command-line parser reads one argument
// back: bare when it has no blank, tab or quote, else quoted with the
// backslashes before a quote (or the closing quote) doubled.
std::string windowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

Result<std::vector<std::string>> taskIntervalArgs(Duration interval) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // Example: 90 minutes gives /SC MINUTE /MO 90, 2 hours gives /SC HOURLY /MO 2, and 90 seconds is
  // refused.
  if (interval % minutes(1) != Duration::zero()) {
    return Fail(Error::New(fmt::format("Task Scheduler cannot express sub-minute interval {}",
                                       DurationString(interval))));
  }
  if (interval % hours(1) == Duration::zero()) {
    return std::vector<std::string>{"/SC", "HOURLY", "/MO", std::to_string(interval / hours(1))};
  }
  return std::vector<std::string>{"/SC", "MINUTE", "/MO", std::to_string(interval / minutes(1))};
}

}  // namespace

std::string taskName(std::string_view name) { return "velkor-" + std::string(name); }

Result<std::string> taskRunCommand(const ports::ScheduledJob& job) {
  // Every element is checked for control characters, including the two paths, which are then
  // quoted by hand below.
  for (const std::string& e : jobCommand(job)) {
    if (Error err = checkCommandElement(e)) return Fail(err);
  }
  // Windows paths cannot hold a double quote; one here would end the quoting.
  for (const std::string* p : {&job.BinaryPath, &job.ConfigPath}) {
    if (p->find('"') != std::string::npos) {
      return Fail(Error::New(fmt::format("path {} contains a double quote", Quote(*p))));
    }
  }
  // Both paths are quoted whatever they contain; only ExtraArgs go through windowsArg.
  std::string text = fmt::format("\"{}\" sync --config \"{}\"", job.BinaryPath, job.ConfigPath);
  for (const std::string& arg : job.ExtraArgs) text += " " + windowsArg(arg);
  return text;
}

Result<std::vector<std::string>> taskScheduleArgs(const value::Schedule& s) {
  if (s.IsInterval()) return taskIntervalArgs(s.Interval);
  // /ST takes a single start time and months have no switch here, so anything more is refused.
  // Example: Hours {2}, Minutes {30} and DaysOfWeek {1, 3} give /SC WEEKLY /D MON,WED /ST 02:30.
  if (s.Hours.size() != 1 || s.Minutes.size() != 1 || !s.Months.empty() ||
      (!s.DaysOfMonth.empty() && !s.DaysOfWeek.empty())) {
    return Fail(
        Error::New("Task Scheduler cannot express this schedule; use --backend cron or a simpler "
                   "--every/--daily-at"));
  }
  std::string start = fmt::format("{:02d}:{:02d}", s.Hours[0], s.Minutes[0]);
  if (!s.DaysOfMonth.empty()) {
    std::string days;
    // Day numbers are passed as they are; for example {1, 15} gives "1,15".
    for (int d : s.DaysOfMonth) days += (days.empty() ? "" : ",") + std::to_string(d);
    return std::vector<std::string>{"/SC", "MONTHLY", "/D", days, "/ST", start};
  }
  if (!s.DaysOfWeek.empty()) {
    std::string days;
    for (int d : s.DaysOfWeek) {
      if (d < 0 || d > 6) continue;
      days += (days.empty() ? "" : ",") + std::string(taskDayCodes[d]);
    }
    return std::vector<std::string>{"/SC", "WEEKLY", "/D", days, "/ST", start};
  }
  return std::vector<std::string>{"/SC", "DAILY", "/ST", start};
}

Result<std::vector<std::string>> taskCreateArgs(const ports::ScheduledJob& job) {
  Result<std::string> run = taskRunCommand(job);
  if (!run) return Fail(run.error());
  Result<std::vector<std::string>> sched = taskScheduleArgs(job.Schedule);
  if (!sched) return sched;
  // /F makes schtasks replace an existing task of the same name, so installing again overwrites
  // the task.
  std::vector<std::string> args = {"/Create", "/TN", taskName(job.Name), "/TR", *run, "/F"};
  args.insert(args.end(), sched->begin(), sched->end());
  if (job.System) {
    // System jobs run as the SYSTEM account; Install has already called checkPrivilege.
    args.push_back("/RU");
    args.push_back("SYSTEM");
  }
  return args;
}

Error taskSchedulerScheduler::Install(const Context& ctx, const ports::ScheduledJob& job) {
  if (Error err = checkJobName(job.Name)) return err;
  if (Error err = checkPrivilege(job)) return err;
  Result<std::vector<std::string>> args = taskCreateArgs(job);
  if (!args) return args.error();
  // The registry entry is saved only after schtasks has succeeded.
  if (auto r = runner->Run(ctx, "", "schtasks", *args); !r) return r.error();
  return reg.Save(job);
}

Error taskSchedulerScheduler::Remove(const Context& ctx, std::string_view name) {
  if (Error err = checkJobName(name)) return err;
  // Unlike the systemd backend, a failed delete stops here and keeps the registry entry.
  if (auto r = runner->Run(ctx, "", "schtasks", {"/Delete", "/TN", taskName(name), "/F"}); !r) {
    return r.error();
  }
  return reg.Delete(name);
}

Result<ports::JobStatus> taskSchedulerScheduler::Status(const Context& ctx, std::string_view name) {
  Result<ports::JobStatus> st = registryStatus(name);
  if (!st || !st->Installed) return st;
  // Active means only that /Query succeeded. Any failure reads as inactive, and the query's output
  // is not examined.
  st->Active = runner->Run(ctx, "", "schtasks", {"/Query", "/TN", taskName(name)}).has_value();
  return st;
}

}  // namespace velkor::scheduler
