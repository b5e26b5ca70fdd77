/*
 * Runs the four schedule handlers and registers their flags. Each handler sets SilenceUsage,
 * checks its required flags, turns --backend into a ScheduleService through the injected factory,
 * and calls Install, List, Status or Remove under the background context. Install checks the most
 * before reaching the scheduler: it validates the schedule flags, makes the config path absolute,
 * loads the file to check it, and records the running binary's path, so the job it writes names a
 * fixed binary and config file. Status queries made while listing or printing a summary are
 * best-effort: a failure only leaves the next-run value out.
 */
#include "cmd/schedule_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cmd/paths.hpp"
#include "cmd/tab_writer.hpp"
#include "platform/fs/path.hpp"
#include "platform/quote.hpp"
#include "transfer/infra/scheduler/scheduler.hpp"

namespace velkor::cmd {

using platform::cli::Arguments;
using platform::cli::Command;

namespace {

// The framework gives commands no context of their own, so every schedule
// call runs under the background one.
Context scheduleContext() { return Context::Background(); }

// Shared by install, status and remove, so all three word a missing --name the same way.
Error nameRequired() { return Error::New("--name is required"); }

Error noSuchJob(const std::string& name) {
  return Error::New(fmt::format("no scheduled job named {}", Quote(name)));
}

// The tilde is expanded before absolute() so "~/sync.yaml" resolves under the home directory and
// not under the literal folder "~"; the stored path keeps pointing at the same file whatever
// working directory the scheduler later starts in.
Result<std::string> absoluteConfigPath(const std::string& typed) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(expandTilde(typed), ec);
  if (ec) return Fail(Wrap(Error::New(ec.message()), "resolve config path"));
  return platform::fs::Clean(abs.string());
}

Result<std::string> executablePath() {
  std::error_code ec;
  // Reads the /proc link of the running process; where that link cannot be read, ec is set and
  // install stops with the wrapped error before contacting any scheduler.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Wrap(Error::New(ec.message()), "resolve velkor binary path"));
  return self.string();
}

// The service of the backend --backend selects.
Result<std::shared_ptr<commands::ScheduleService>> serviceFromFlags(
    const scheduleOptions& opts, const schedulerFactory& factory) {
  // Refuses an unknown backend name before the factory is called.
  Result<std::string> backend = resolveBackend(opts);
  if (!backend) return Fail(backend.error());
  return NewScheduleService(*backend, factory);
}

}  // namespace

std::string formatLocalTime(Instant t, bool seconds) {
  // Whole Unix seconds; any sub-second part of the instant is dropped.
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm local{};
  ::tzset();  // localtime_r need not notice a changed TZ by itself
  // tzset runs first so a TZ changed during the process is honoured; the 32-byte buffer holds the
  // 19 characters of "YYYY-MM-DD HH:MM:SS".
  localtime_r(&secs, &local);
  char buf[32];
  size_t n =
      std::strftime(buf, sizeof buf, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
  // strftime returns 0 when the text does not fit, which would give an empty string; both formats
  // fit the buffer.
  return std::string(buf, n);
}

Result<std::shared_ptr<commands::ScheduleService>> NewScheduleService(
    const std::string& backend, const schedulerFactory& factory) {
  // The factory builds the scheduler port for the named backend; its error is passed on unwrapped.
  Result<std::shared_ptr<ports::SchedulerPort>> sched = factory(backend);
  if (!sched) return Fail(sched.error());
  return commands::NewScheduleService(*sched);
}

Result<std::string> resolveBackend(const scheduleOptions& opts) {
  // An empty --backend becomes the auto backend; any other name must pass SchedulerBackend's
  // IsValid check.
  std::string name = opts.Backend.empty() ? std::string(ports::kBackendAuto) : opts.Backend;
  if (!ports::SchedulerBackend(name).IsValid()) {
    return Fail(
        Error::New("--backend must be one of: auto, systemd, cron, launchd, taskscheduler"));
  }
  return name;
}

Result<value::Schedule> buildScheduleFromFlags(Command& cmd, const scheduleOptions& opts) {
  const bool cron = !opts.Cron.empty();
  // --every is tested with Changed, not by value, because its default is a zero Duration; "--every
  // 0s" therefore counts as given and ParseEvery decides whether it is valid.
  const bool every = cmd.Flags().Changed("every");
  const bool daily = !opts.DailyAt.empty();
  // Counts the schedule flags given; for example --cron "0 2 * * *" together with --daily-at 02:00
  // gives 2 and is refused as mutually exclusive.
  const int given = int{cron} + int{every} + int{daily};
  if (given == 0)
    return Fail(Error::New("a schedule is required (--cron, --every, or --daily-at)"));
  if (given > 1) return Fail(Error::New("--cron, --every, and --daily-at are mutually exclusive"));
  if (cron) {
    Result<value::Schedule> s = value::ParseCron(opts.Cron);
    if (!s) return Fail(Wrap(s.error(), fmt::format("invalid --cron {}", Quote(opts.Cron))));
    return s;
  }
  if (every) {
    Result<value::Schedule> s = value::ParseEvery(opts.Every);
    if (!s) return Fail(Wrap(s.error(), "invalid --every"));
    return s;
  }
  // Only --daily-at can remain here, because given is exactly 1.
  Result<value::Schedule> s = value::ParseDailyAt(opts.DailyAt);
  if (!s) return Fail(Wrap(s.error(), fmt::format("invalid --daily-at {}", Quote(opts.DailyAt))));
  return s;
}

void warnPlaintextCredentials(Command& cmd, const config::File& file) {
  // Only the access and secret keys are checked; a session token on its own does not trigger the
  // warning.
  auto plain = [](const config::EndpointSection& e) {
    return !e.AccessKey.empty() || !e.SecretKey.empty();
  };
  if (plain(file.Source) || plain(file.Destination)) {
    cmd.ErrOrStderr() << "warning: config has plaintext credentials; consider auth_mode: keyring\n";
  }
}

void printInstallSummary(Command& cmd, commands::ScheduleService& service,
                         const ports::ScheduledJob& job) {
  std::ostream& out = cmd.OutOrStdout();
  out << fmt::format("✓ Scheduled job {} installed\n", Quote(job.Name));
  out << fmt::format("  Backend:   {}\n", job.Backend.String());
  out << fmt::format("  Trigger:   {}\n", job.Schedule.Describe());
  out << fmt::format("  Command:   {} sync --config {}\n", job.BinaryPath, job.ConfigPath);
  // A failed status query or a zero NextRun leaves out the next-run line; the install has already
  // succeeded either way.
  Result<ports::JobStatus> st = service.Status(scheduleContext(), job.Name);
  if (st && !st->NextRun.IsZero()) {
    out << fmt::format("  Next run:  {}\n", formatLocalTime(st->NextRun, true));
  }
}

Error runScheduleInstall(Command& cmd, const scheduleOptions& opts,
                         const schedulerFactory& factory) {
  // Set first so that flag validation errors are also printed without the usage text.
  cmd.SilenceUsage = true;
  if (opts.Name.empty()) return nameRequired();
  if (opts.Config.empty()) return Error::New("--config is required");
  Result<value::Schedule> schedule = buildScheduleFromFlags(cmd, opts);
  if (!schedule) return schedule.error();
  Result<std::string> config_path = absoluteConfigPath(opts.Config);
  if (!config_path) return config_path.error();
  // The file is only checked here; the job reads it when it runs.
  Result<config::File> file = config::Load(*config_path);
  // Load errors are prefixed with "config" so the user can tell them from schedule or path errors.
  if (!file) return Wrap(file.error(), "config");
  warnPlaintextCredentials(cmd, *file);
  Result<std::string> binary = executablePath();
  if (!binary) return binary.error();
  Result<std::shared_ptr<commands::ScheduleService>> service = serviceFromFlags(opts, factory);
  if (!service) return service.error();

  ports::ScheduledJob job;
  job.Name = opts.Name;
  job.ConfigPath = *config_path;
  job.BinaryPath = *binary;
  job.Schedule = *schedule;
  // The backend is taken from the service and not from the flag, which may have been empty or
  // "auto".
  job.Backend = (*service)->Backend();
  job.System = opts.System;
  job.ExtraArgs = opts.ExtraArgs;
  job.CreatedAt = Instant::Now();
  // If Install fails, nothing is printed and the scheduler's error is returned as is.
  if (Error err = (*service)->Install(scheduleContext(), job)) return err;
  printInstallSummary(cmd, **service, job);
  return {};
}

Error runScheduleList(Command& cmd, const scheduleOptions& opts, const schedulerFactory& factory) {
  cmd.SilenceUsage = true;
  Result<std::shared_ptr<commands::ScheduleService>> service = serviceFromFlags(opts, factory);
  if (!service) return service.error();
  Result<std::vector<ports::ScheduledJob>> jobs = (*service)->List(scheduleContext());
  if (!jobs) return jobs.error();
  std::ostream& out = cmd.OutOrStdout();
  if (jobs->empty()) {
    out << "No scheduled jobs.\n";
    return {};
  }
  // Columns are padded by 2 spaces; Flush writes the table and returns any write error as the
  // command's result.
  tabWriter table(out, 2);
  table.Row({"NAME", "BACKEND", "SCHEDULE", "CONFIG", "NEXT RUN"});
  for (const ports::ScheduledJob& job : *jobs) {
    std::string next = "--";
    // A job whose status cannot be read is still listed.
    Result<ports::JobStatus> st = (*service)->Status(scheduleContext(), job.Name);
    if (st && !st->NextRun.IsZero()) next = formatLocalTime(st->NextRun, false);
    // The SCHEDULE column shows the schedule's Cron form, while the install summary uses Describe.
    table.Row({job.Name, job.Backend.String(), job.Schedule.Cron(), job.ConfigPath, next});
  }
  return table.Flush();
}

Error runScheduleStatus(Command& cmd, const scheduleOptions& opts,
                        const schedulerFactory& factory) {
  cmd.SilenceUsage = true;
  if (opts.Name.empty()) return nameRequired();
  Result<std::shared_ptr<commands::ScheduleService>> service = serviceFromFlags(opts, factory);
  if (!service) return service.error();
  Result<ports::JobStatus> st = (*service)->Status(scheduleContext(), opts.Name);
  if (!st) return st.error();
  // A status that reads back fine but reports the job as not installed is turned into a "no
  // scheduled job" error.
  if (!st->Installed) return noSuchJob(opts.Name);
  std::ostream& out = cmd.OutOrStdout();
  out << fmt::format("Name:      {}\n", st->Name);
  // fmt writes the two booleans as true or false.
  out << fmt::format("Installed: {}\n", st->Installed);
  out << fmt::format("Active:    {}\n", st->Active);
  if (!st->NextRun.IsZero()) {
    out << fmt::format("Next run:  {}\n", formatLocalTime(st->NextRun, true));
  }
  if (!st->LastRun.IsZero()) {
    out << fmt::format("Last run:  {}\n", formatLocalTime(st->LastRun, true));
  }
  return {};
}

Error runScheduleRemove(Command& cmd, const scheduleOptions& opts,
                        const schedulerFactory& factory) {
  cmd.SilenceUsage = true;
  if (opts.Name.empty()) return nameRequired();
  Result<std::shared_ptr<commands::ScheduleService>> service = serviceFromFlags(opts, factory);
  if (!service) return service.error();
  // Whether a missing job is an error is left to the service, which receives --if-exists.
  if (Error err = (*service)->Remove(scheduleContext(), opts.Name, opts.IfExists)) return err;
  cmd.OutOrStdout() << fmt::format("✓ Removed scheduled job {}\n", Quote(opts.Name));
  return {};
}

void registerScheduleFlags(Command& install, Command& list, Command& status, Command& remove,
                           scheduleOptions& o) {
  const std::string backend_help =
      "Scheduler backend (auto, systemd, cron, launchd, taskscheduler)";
  // Flags on several commands bind to the same fields of o; only one command runs per process, so
  // they never compete.
  platform::cli::FlagSet& in = install.Flags();
  in.StringVar(&o.Name, "name", "", "", "Unique job name (required)");
  in.StringVar(&o.Config, "config", "", "", "Path to the sync config to run (required)");
  in.StringVar(&o.Cron, "cron", "", "", "5-field cron expression (e.g. \"0 2 * * *\")");
  in.DurationVar(&o.Every, "every", "", Duration{0}, "Fixed interval between runs (e.g. 1h, 30m)");
  in.StringVar(&o.DailyAt, "daily-at", "", "", "Run once a day at HH:MM");
  in.StringVar(&o.Backend, "backend", "", "auto", backend_help);
  in.BoolVar(&o.System, "system", "", false, "Install host-wide (requires root/Administrator)");
  in.StringArrayVar(&o.ExtraArgs, "extra-arg", "", {},
                    "Extra argument appended after 'sync --config <file>' (repeatable)");
  list.Flags().StringVar(&o.Backend, "backend", "", "auto", backend_help);
  for (Command* c : {&status, &remove}) {
    c->Flags().StringVar(&o.Name, "name", "", "", "Job name (required)");
    c->Flags().StringVar(&o.Backend, "backend", "", "auto", backend_help);
  }
  // --if-exists is registered only on remove; the other commands leave IfExists false.
  remove.Flags().BoolVar(&o.IfExists, "if-exists", "", false, "Exit 0 when the job does not exist");
}

}  // namespace velkor::cmd
