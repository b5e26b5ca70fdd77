/*
 * Picks and builds a scheduler backend, and holds the helpers every backend shares.
 * newSchedulerWith turns "auto" or an empty name into systemd or cron by probing the host. It then
 * runs the name's validator and calls its constructor, both looked up in name-keyed tables;
 * NewScheduler supplies a real execRunner and the application registry. The base helpers read a
 * job's install state and scope from the registry. jobCommand builds the program's argument list,
 * and shellCommandLine and systemdCommandLine turn that list into one line for a crontab or an
 * ExecStart= setting, rejecting control characters first.
 */
#include "transfer/infra/scheduler/scheduler.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "platform/quote.hpp"
#include "transfer/infra/scheduler/backends.hpp"
#include "transfer/infra/scheduler/cron.hpp"
#include "transfer/infra/scheduler/launchd.hpp"
#include "transfer/infra/scheduler/systemd.hpp"
#include "transfer/infra/scheduler/taskscheduler.hpp"

namespace velkor::scheduler {

namespace {

// Both must hold: the folder named by host.SystemdRunDir exists and systemctl is found on the
// search path. An empty Error means systemd can be used.
Error systemdAvailable(const commandRunner& runner, const hostLayout& host) {
  struct stat st;
  if (::stat(host.SystemdRunDir.c_str(), &st) == 0 && runner.LookPath("systemctl")) return {};
  return Error::New("systemd not available on this host (try --backend cron)");
}

std::string detectBackend(const commandRunner& runner, const hostLayout& host) {
  // systemdAvailable returns an empty, false Error on success, so the negation picks systemd. Any
  // failure falls back to cron and drops the reason.
  if (!systemdAvailable(runner, host)) return std::string(ports::kBackendSystemd);
  return std::string(ports::kBackendCron);
}

// These are the characters a shell leaves alone outside quotes; any other byte makes classify ask
// for quoting.
bool isPlain(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("_@+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
}

// How an element must be written: bare, in double quotes for blanks and
// tabs alone, or fully quoted.
enum class quoting { bare, blanks, full };

// Example: "/usr/bin/velkor" is bare, "my dir" is blanks, "a$b" and "" are full, and "A=b" is full
// only as the first element. A blank does not end the scan, so "a b$c" still ends as full.
quoting classify(std::string_view e, bool first) {
  if (e.empty()) return quoting::full;
  bool blanks = false;
  for (unsigned char c : e) {
    if (c == ' ' || c == '\t') {
      blanks = true;
    } else if (!isPlain(c) || (first && c == '=')) {  // "A=b" first would be an assignment
      return quoting::full;
    }
  }
  return blanks ? quoting::blanks : quoting::bare;
}

}  // namespace

// Only the effective user id is tested, so this is true for root alone; hostLayout.Elevated can
// replace it.
bool isElevated() { return ::geteuid() == 0; }

// Rejects every byte below 0x20 except tab, and DEL. A newline, for instance, would end a crontab
// or unit-file line early.
Error checkCommandElement(std::string_view element) {
  for (unsigned char c : element) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return Error::New(
          fmt::format("job command element {} contains a control character", Quote(element)));
    }
  }
  return {};
}

// A job that is not in the registry is no error: it gives Installed=false, and *system is then
// false as well. Errors from loading the registry pass through unchanged.
Result<ports::JobStatus> base::registryStatus(std::string_view name, bool* system) const {
  Result<appdir::Registry::Loaded> loaded = reg.Load(name);
  if (!loaded) return Fail(loaded.error());
  ports::JobStatus st;
  st.Name = std::string(name);
  st.Installed = loaded->found;
  if (system != nullptr) *system = loaded->found && loaded->job.System;
  return st;
}

// A job that is not in the registry reports false, so callers then act on the per-user scope.
Result<bool> base::registryScope(std::string_view name) const {
  bool system = false;
  Result<ports::JobStatus> st = registryStatus(name, &system);
  if (!st) return Fail(st.error());
  return system;
}

// Unset and empty $HOME are both errors, so no path is ever built from an empty home.
Result<std::string> base::userHome() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Fail(Wrap(Error::New("$HOME is not defined"), "resolve user home"));
  }
  return std::string(home);
}

// Only System jobs are checked. host.Elevated, when set, takes the place of the geteuid test.
Error base::checkPrivilege(const ports::ScheduledJob& job) const {
  if (job.System && !(host.Elevated ? host.Elevated() : isElevated())) {
    return Error::New("--system requires root (Linux/macOS) or Administrator (Windows)");
  }
  return {};
}

// The table is built once, on the first call. std::less<> lets find() take a string_view without
// building a string. Its keys match those of backendValidators, so a name that passes validation
// also finds a constructor.
const std::map<std::string, backendConstructor, std::less<>>& backendConstructors() {
  static const std::map<std::string, backendConstructor, std::less<>> table{
      {std::string(ports::kBackendSystemd),
       [](auto runner, auto reg, auto host) {
         return std::make_shared<systemdScheduler>(std::move(runner), std::move(reg),
                                                   std::move(host));
       }},
      {std::string(ports::kBackendCron),
       [](auto runner, auto reg, auto host) {
         return std::make_shared<cronScheduler>(std::move(runner), std::move(reg), std::move(host));
       }},
      {std::string(ports::kBackendLaunchd),
       [](auto runner, auto reg, auto host) {
         return std::make_shared<launchdScheduler>(std::move(runner), std::move(reg),
                                                   std::move(host));
       }},
      {std::string(ports::kBackendTaskScheduler),
       [](auto runner, auto reg, auto host) {
         return std::make_shared<taskSchedulerScheduler>(std::move(runner), std::move(reg),
                                                         std::move(host));
       }},
  };
  return table;
}

// cron is accepted on any host, launchd and taskscheduler are always refused here, and systemd is
// probed at call time.
const std::map<std::string, backendValidator, std::less<>>& backendValidators() {
  static const std::map<std::string, backendValidator, std::less<>> table{
      {std::string(ports::kBackendSystemd), systemdAvailable},
      {std::string(ports::kBackendCron),
       [](const commandRunner&, const hostLayout&) { return Error(); }},
      {std::string(ports::kBackendLaunchd),
       [](const commandRunner&, const hostLayout&) {
         return Error::New("launchd is only available on macOS");
       }},
      {std::string(ports::kBackendTaskScheduler),
       [](const commandRunner&, const hostLayout&) {
         return Error::New("Task Scheduler is only available on Windows");
       }},
  };
  return table;
}

// An unknown name fails here with the same wording that newSchedulerWith uses.
Error validateBackend(std::string_view name, const commandRunner& runner, const hostLayout& host) {
  auto it = backendValidators().find(name);
  if (it == backendValidators().end()) {
    return Error::New(fmt::format("unsupported scheduler backend {}", Quote(name)));
  }
  return it->second(runner, host);
}

Result<std::shared_ptr<ports::SchedulerPort>> newSchedulerWith(
    std::string_view backend, std::shared_ptr<const commandRunner> runner, appdir::Registry reg,
    hostLayout host) {
  std::string name(backend);
  // Example: "" or "auto", on a host that has both the run folder and systemctl, becomes
  // "systemd". The detected name still goes through validation, which probes systemd a second
  // time.
  if (name.empty() || name == ports::kBackendAuto) name = detectBackend(*runner, host);
  if (Error err = validateBackend(name, *runner, host)) return Fail(err);
  auto it = backendConstructors().find(name);
  if (it == backendConstructors().end()) {
    return Fail(Error::New(fmt::format("unsupported scheduler backend {}", Quote(name))));
  }
  return it->second(std::move(runner), std::move(reg), std::move(host));
}

Result<std::shared_ptr<ports::SchedulerPort>> NewScheduler(std::string_view backend) {
  Result<appdir::Registry> reg = appdir::NewRegistry();
  if (!reg) return Fail(reg.error());
  return newSchedulerWith(backend, std::make_shared<execRunner>(), std::move(*reg));
}

// Example: a job named "nightly" with no LogPath gets "<logs dir>/nightly.log". If the logs folder
// cannot be resolved, LogPath stays empty and no error is returned.
ports::ScheduledJob ensureLogPath(ports::ScheduledJob job) {
  if (!job.LogPath.empty()) return job;
  Result<std::string> logs = appdir::LogsDir();
  if (logs) job.LogPath = *logs + "/" + job.Name + ".log";
  return job;
}

// The name must be non-empty and hold only characters std::isalnum accepts, plus ".", "_" and "-".
// Once any character fails, ok stays false for the rest of the loop.
Error checkJobName(std::string_view name) {
  bool ok = !name.empty();
  for (unsigned char c : name) {
    ok = ok && (std::isalnum(c) || c == '.' || c == '_' || c == '-');
  }
  if (!ok) return Error::New(fmt::format("invalid job name {}", Quote(name)));
  return {};
}

// The order is the binary, "sync", "--config", the config path, then ExtraArgs unchanged.
std::vector<std::string> jobCommand(const ports::ScheduledJob& job) {
  std::vector<std::string> cmd = {job.BinaryPath, "sync", "--config", job.ConfigPath};
  cmd.insert(cmd.end(), job.ExtraArgs.begin(), job.ExtraArgs.end());
  return cmd;
}

// Each element is checked before it is appended, so one bad element fails the whole line. Example:
// {"/bin/velkor", "my dir", "it's"} gives /bin/velkor "my dir" 'it'\''s'.
Result<std::string> shellCommandLine(const std::vector<std::string>& elements) {
  std::string line;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& e = elements[i];
    if (Error err = checkCommandElement(e)) return Fail(err);
    if (i > 0) line += ' ';
    switch (classify(e, i == 0)) {
      case quoting::bare:
        line += e;
        break;
      case quoting::blanks:
        line += '"' + e + '"';
        break;
      case quoting::full:
        // Single quotes stop every shell expansion. cron turns a bare "%"
        // into a line break even inside quotes, so each one is written as
        // "\%" between quoted pieces.
        line += '\'';
        for (char c : e) {
          if (c == '\'') {
            line += "'\\''";
          } else if (c == '%') {
            // Example: "50%" becomes '50'\%''. The quote is closed, an escaped % follows, and an
            // empty quoted piece ends the word.
            line += "'\\%'";
          } else {
            line += c;
          }
        }
        line += '\'';
        break;
    }
  }
  return line;
}

// Unlike shellCommandLine, every element is classified as non-first, so "=" stays bare; only bare
// elements skip the quoting.
Result<std::string> systemdCommandLine(const std::vector<std::string>& elements) {
  // systemd reads "-", "@", "+", "!" and ":" in front of the executable as
  // modifiers, quoted or not, so only an absolute path may come first.
  if (elements.empty() || !elements[0].starts_with('/')) {
    return Fail(Error::New(fmt::format("executable path {} is not absolute",
                                       Quote(elements.empty() ? "" : elements[0]))));
  }
  std::string line;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& e = elements[i];
    if (Error err = checkCommandElement(e)) return Fail(err);
    if (i > 0) line += ' ';
    if (classify(e, false) == quoting::bare) {
      line += e;
      continue;
    }
    // systemd unquotes and C-unescapes the word, then expands "%" specifiers
    // and "$" variables in it: all four are neutralised here.
    line += '"';
    for (char c : e) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '"':
          line += "\\\"";
          break;
        case '%':
          line += "%%";
          break;
        case '$':
          line += "$$";
          break;
        default:
          line += c;
      }
    }
    line += '"';
  }
  return line;
}

}  // namespace velkor::scheduler
