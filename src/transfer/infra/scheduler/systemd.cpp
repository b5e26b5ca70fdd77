/*
 * Renders systemd timer jobs and installs, removes and queries them. renderSystemdUnits joins the
 * trigger from renderSystemdTrigger (an interval, or OnCalendar from cron-style fields) with the
 * ExecStart line from systemdCommandLine into a service text and a timer text. systemdScheduler
 * writes both units to the folder of the job's scope, reloads systemd and enables the timer, and
 * records the job in the registry last. Remove and Status read the scope back from that registry,
 * so they work only on jobs recorded there with the scope they were installed in.
 */
#include "transfer/infra/scheduler/systemd.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "platform/os/os.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::scheduler {

namespace {

constexpr const char* systemdDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// An empty list means any value. Example: {5, 30} gives "05,30", and {} gives "*".
std::string calField(const std::vector<int>& values) {
  if (values.empty()) return "*";
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("{:02d}", values[i]);
  }
  return out;
}

}  // namespace

std::string artifactName(std::string_view name) { return "velkor-" + std::string(name); }

// Example: Minutes {0}, Hours {2} and DaysOfWeek {1, 5} give "Mon,Fri *-*-* 02:00:00". Day numbers
// outside 0–6 are skipped.
Result<std::string> cronToOnCalendar(const value::Schedule& s) {
  // OnCalendar needs every field to match, while cron fires when either day field matches, so such
  // a schedule is refused rather than given another meaning.
  if (!s.DaysOfMonth.empty() && !s.DaysOfWeek.empty()) {
    return Fail(Error::New(
        "systemd OnCalendar cannot express restricting both day-of-month and day-of-week (cron "
        "treats that as OR); use --backend cron"));
  }
  std::string expr = fmt::format("*-{}-{} {}:{}:00", calField(s.Months), calField(s.DaysOfMonth),
                                 calField(s.Hours), calField(s.Minutes));
  if (s.DaysOfWeek.empty()) return expr;
  std::string days;
  for (int d : s.DaysOfWeek) {
    if (d < 0 || d > 6) continue;
    if (!days.empty()) days += ',';
    days += systemdDayNames[d];
  }
  return days + " " + expr;
}

Result<std::string> renderSystemdTrigger(const value::Schedule& s) {
  if (s.IsInterval()) {
    // duration_cast truncates, so any sub-second part is dropped; 15 minutes gives
    // "OnBootSec=900s\nOnUnitActiveSec=900s". OnBootSec sets the first run after boot, and
    // OnUnitActiveSec sets each run after the last one.
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(s.Interval).count();
    return fmt::format("OnBootSec={}s\nOnUnitActiveSec={}s", secs, secs);
  }
  Result<std::string> cal = cronToOnCalendar(s);
  if (!cal) return cal;
  return "OnCalendar=" + *cal;
}

Result<systemdUnits> renderSystemdUnits(const ports::ScheduledJob& job) {
  Result<std::string> trigger = renderSystemdTrigger(job.Schedule);
  if (!trigger) return Fail(trigger.error());
  // The trigger is rendered first, so a schedule that cannot be expressed fails before the command
  // is checked.
  Result<std::string> exec = systemdCommandLine(jobCommand(job));
  if (!exec) return Fail(exec.error());
  systemdUnits units;
  units.Service = fmt::format(
      "[Unit]\nDescription=Velkor scheduled backup: {}\n\n[Service]\nType=oneshot\nExecStart={}\n",
      job.Name, *exec);
  // Persistent=true makes systemd run a missed calendar elapse once the timer starts again.
  // WantedBy=timers.target is the target that "enable" hooks the timer into.
  units.Timer = fmt::format(
      "[Unit]\nDescription=Velkor scheduled backup timer: {}\n\n[Timer]\n{}\nPersistent=true\n\n"
      "[Install]\nWantedBy=timers.target\n",
      job.Name, *trigger);
  return units;
}

Instant parseSystemdTimestamp(std::string_view text) {
  text = TrimSpace(text);
  int64_t usec = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), usec);
  if (ec != std::errc() || end != text.data() + text.size() || usec <= 0) return Instant();
  // Example: "1700000000123456" splits into 1700000000 seconds and 123456000 nanoseconds.
  return Instant::FromUnix(usec / 1'000'000, (usec % 1'000'000) * 1'000);
}

Result<std::string> systemdScheduler::unitDir(bool system) const {
  if (system) return host.SystemdSystemDir;
  Result<std::string> home = userHome();
  if (!home) return home;
  return *home + "/.config/systemd/user";
}

Result<std::string> systemdScheduler::systemctl(const Context& ctx, bool system,
                                                std::vector<std::string> args) const {
  // args is taken by value, so inserting "--user" changes only this call's copy. Empty stdin text
  // gives systemctl the null device.
  if (!system) args.insert(args.begin(), "--user");
  return runner->Run(ctx, "", "systemctl", args);
}

// Schedule and command are rendered before any file is written, so a job that cannot be rendered
// leaves the host unchanged. A failure after the writes leaves the unit files in place and no
// registry entry.
Error systemdScheduler::Install(const Context& ctx, const ports::ScheduledJob& job) {
  if (Error err = checkJobName(job.Name)) return err;
  if (Error err = checkPrivilege(job)) return err;
  Result<systemdUnits> units = renderSystemdUnits(job);
  if (!units) return units.error();
  Result<std::string> dir = unitDir(job.System);
  if (!dir) return dir.error();
  platform::os::AdapterImpl os;
  if (Error err = os.MkdirAll(*dir, 0755)) {
    return Error::WithCause(fmt::format("create unit dir {}: {}", Quote(*dir), err.Text()), err);
  }
  std::string base_path = *dir + "/" + artifactName(job.Name);
  if (Error err = os.WriteFile(base_path + ".service", units->Service, 0644)) {
    return Wrap(err, "write service unit");
  }
  if (Error err = os.WriteFile(base_path + ".timer", units->Timer, 0644)) {
    return Wrap(err, "write timer unit");
  }
  // daemon-reload has to come before enable, so that systemd reads the unit files that were just
  // written.
  if (auto r = systemctl(ctx, job.System, {"daemon-reload"}); !r) return r.error();
  if (auto r = systemctl(ctx, job.System, {"enable", "--now", artifactName(job.Name) + ".timer"});
      !r) {
    return r.error();
  }
  // The registry is written only after the timer has been enabled.
  return reg.Save(job);
}

Error systemdScheduler::Remove(const Context& ctx, std::string_view name) {
  if (Error err = checkJobName(name)) return err;
  // A job that is missing from the registry is treated as per-user.
  Result<bool> scope = registryScope(name);
  if (!scope) return scope.error();
  bool system = *scope;
  // A timer that is already gone is fine.
  (void)systemctl(ctx, system, {"disable", "--now", artifactName(name) + ".timer"});
  // The unit files are removed even if disable failed; a file that is already gone counts as
  // removed.
  Result<std::string> dir = unitDir(system);
  if (!dir) return dir.error();
  platform::os::AdapterImpl os;
  for (const char* ext : {".timer", ".service"}) {
    Error err = os.Remove(*dir + "/" + artifactName(name) + ext);
    if (err && !os.IsNotExist(err)) return Wrap(err, fmt::format("remove {} unit", ext));
  }
  (void)systemctl(ctx, system, {"daemon-reload"});
  // The registry entry is deleted last, so a failed file removal keeps it and Remove can be run
  // again.
  return reg.Delete(name);
}

Result<ports::JobStatus> systemdScheduler::Status(const Context& ctx, std::string_view name) {
  bool system = false;
  Result<ports::JobStatus> st = registryStatus(name, &system);
  // A registry error or a job that is not installed returns before any systemctl call.
  if (!st || !st->Installed) return st;
  std::string timer = artifactName(name) + ".timer";
  // An inactive timer makes is-active exit non-zero: that just means false.
  if (Result<std::string> out = systemctl(ctx, system, {"is-active", timer})) {
    st->Active = TrimSpace(*out) == "active";
  }
  if (Result<std::string> out =
          systemctl(ctx, system, {"show", timer, "--property=NextElapseUSecRealtime", "--value"})) {
    // A failed systemctl call leaves Active or NextRun as it was. A value that is unset, such as
    // "0", maps to the zero instant.
    st->NextRun = parseSystemdTimestamp(*out);
  }
  return st;
}

}  // namespace velkor::scheduler
