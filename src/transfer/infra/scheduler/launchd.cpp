/*
 * Renders a scheduled job as a launchd property list and loads, unloads or queries it through
 * launchctl. The plist carries the label, the job command as ProgramArguments, optional log paths,
 * and either StartInterval in seconds or StartCalendarInterval dictionaries expanded from the
 * schedule's field lists. Install writes the file under LaunchDaemons (host-wide) or the user's
 * LaunchAgents and bootstraps it into the "system" or "gui/<uid>" domain. Remove uses the scope
 * stored in the registry to boot out and delete that same file, and Status asks launchctl only
 * about jobs the registry holds.
 */
#include "transfer/infra/scheduler/launchd.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>

#include "platform/os/os.hpp"

namespace velkor::scheduler {

namespace {

// Fixed for a job's whole life: it names both the label and the file.
constexpr std::string_view kLabelPrefix = "dev.velkor.sync.";
// Caps the product of the schedule's field list sizes, the number of dictionaries the expansion
// yields.
constexpr size_t kMaxCalendarEntries = 500;

// Pairs a plist calendar key with the Schedule member that holds its values.
struct calendarKey {
  const char* key;
  const std::vector<int> value::Schedule::*field;
};
// This order fixes both the key order inside each dictionary and the expansion order, with Minute
// varying slowest.
constexpr calendarKey launchdCalendarKeys[] = {
    {"Minute", &value::Schedule::Minutes},     {"Hour", &value::Schedule::Hours},
    {"Day", &value::Schedule::DaysOfMonth},    {"Month", &value::Schedule::Months},
    {"Weekday", &value::Schedule::DaysOfWeek},
};

// Writes one dictionary of integer keys at the given indent; an empty entry renders as an empty
// <dict>.
void renderEntry(std::string& out, const launchdCalendarEntry& entry, std::string_view indent) {
  out += fmt::format("{}<dict>\n", indent);
  for (const auto& [key, value] : entry) {
    out +=
        fmt::format("{}  <key>{}</key>\n{}  <integer>{}</integer>\n", indent, key, indent, value);
  }
  out += fmt::format("{}</dict>\n", indent);
}

}  // namespace

std::string launchdLabel(std::string_view name) {
  return std::string(kLabelPrefix) + std::string(name);
}

// The per-user domain uses this process's real user id, so the job loads for the user who runs the
// command.
std::string launchdDomain(bool system) {
  return system ? std::string("system") : fmt::format("gui/{}", ::getuid());
}

// Replaces the five characters XML treats specially, so names, arguments and paths cannot break
// the element structure; every other byte passes through unchanged.
std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the cartesian product of the non-empty field lists, starting from one empty entry; a
// skipped field means every value. Example: Minutes {0,30} and Hours {1,2} give {M0,H1}, {M0,H2},
// {M30,H1}, {M30,H2}; all fields empty gives one empty entry.
Result<std::vector<launchdCalendarEntry>> launchdCalendarDicts(const value::Schedule& s) {
  std::vector<launchdCalendarEntry> entries(1);
  for (const calendarKey& k : launchdCalendarKeys) {
    const std::vector<int>& values = s.*(k.field);
    if (values.empty()) continue;
    std::vector<launchdCalendarEntry> next;
    next.reserve(entries.size() * values.size());
    for (const launchdCalendarEntry& e : entries) {
      for (int v : values) {
        launchdCalendarEntry copy = e;
        copy.emplace_back(k.key, v);
        next.push_back(std::move(copy));
      }
    }
    entries = std::move(next);
    // Checked after each field, so 60 minutes times 24 hours fails at the hour step with 1440
    // entries.
    if (entries.size() > kMaxCalendarEntries) {
      return Fail(Error::New(fmt::format(
          "launchd schedule too complex ({} calendar entries); use --backend cron or a simpler "
          "--every/--daily-at",
          entries.size())));
    }
  }
  return entries;
}

// A single entry is written as a bare dictionary and several as an array of dictionaries, the two
// forms StartCalendarInterval accepts.
std::string renderCalendarDicts(const std::vector<launchdCalendarEntry>& entries) {
  std::string out;
  if (entries.size() == 1) {
    renderEntry(out, entries[0], "  ");
    return out;
  }
  out += "  <array>\n";
  for (const launchdCalendarEntry& e : entries) renderEntry(out, e, "    ");
  out += "  </array>\n";
  return out;
}

Result<std::string> renderLaunchdPlist(const ports::ScheduledJob& job) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n";
  out += fmt::format("  <string>{}</string>\n", xmlEscape(launchdLabel(job.Name)));
  out += "  <key>ProgramArguments</key>\n  <array>\n";
  // Each command element is its own string, so no shell quoting is involved, only XML escaping.
  for (const std::string& arg : jobCommand(job)) {
    out += fmt::format("    <string>{}</string>\n", xmlEscape(arg));
  }
  out += "  </array>\n";
  // Stdout and stderr go to the same log file.
  if (!job.LogPath.empty()) {
    std::string log = xmlEscape(job.LogPath);
    out += fmt::format("  <key>StandardOutPath</key>\n  <string>{}</string>\n", log);
    out += fmt::format("  <key>StandardErrorPath</key>\n  <string>{}</string>\n", log);
  }
  if (job.Schedule.IsInterval()) {
    // duration_cast truncates, so any sub-second part of the interval is dropped.
    out += fmt::format(
        "  <key>StartInterval</key>\n  <integer>{}</integer>\n",
        std::chrono::duration_cast<std::chrono::seconds>(job.Schedule.Interval).count());
  } else {
    Result<std::vector<launchdCalendarEntry>> entries = launchdCalendarDicts(job.Schedule);
    if (!entries) return Fail(entries.error());
    out += "  <key>StartCalendarInterval</key>\n";
    out += renderCalendarDicts(*entries);
  }
  out += "</dict>\n</plist>\n";
  return out;
}

// The file name derives from the label. A host-wide plist goes in the configured LaunchDaemons
// folder; a per-user one goes under $HOME, and a failure to find $HOME propagates.
Result<std::string> launchdScheduler::plistPath(std::string_view name, bool system) const {
  std::string file = launchdLabel(name) + ".plist";
  if (system) return host.LaunchDaemonsDir + "/" + file;
  Result<std::string> home = userHome();
  if (!home) return home;
  return *home + "/Library/LaunchAgents/" + file;
}

Error launchdScheduler::Install(const Context& ctx, const ports::ScheduledJob& in) {
  if (Error err = checkJobName(in.Name)) return err;
  if (Error err = checkPrivilege(in)) return err;
  ports::ScheduledJob job = ensureLogPath(in);
  Result<std::string> plist = renderLaunchdPlist(job);
  if (!plist) return plist.error();
  Result<std::string> path = plistPath(job.Name, job.System);
  if (!path) return path.error();
  platform::os::AdapterImpl os;
  // Both path forms are built with "/", so rfind always finds the separator before the file name.
  std::string dir = path->substr(0, path->rfind('/'));
  if (Error err = os.MkdirAll(dir, 0755)) return Wrap(err, "create LaunchAgents dir");
  if (Error err = os.WriteFile(*path, *plist, 0644)) return Wrap(err, "write plist");
  // The file is written before bootstrap. If launchctl fails, the plist stays on disk but no
  // registry entry is saved.
  if (auto r = runner->Run(ctx, "", "launchctl", {"bootstrap", launchdDomain(job.System), *path});
      !r) {
    return r.error();
  }
  return reg.Save(job);
}

Error launchdScheduler::Remove(const Context& ctx, std::string_view name) {
  if (Error err = checkJobName(name)) return err;
  Result<bool> scope = registryScope(name);
  if (!scope) return scope.error();
  // The bootout result is ignored, so a job that is not currently loaded still has its file and
  // registry entry removed.
  bool system = *scope;
  (void)runner->Run(ctx, "", "launchctl",
                    {"bootout", launchdDomain(system) + "/" + launchdLabel(name)});
  Result<std::string> path = plistPath(name, system);
  if (!path) return path.error();
  platform::os::AdapterImpl os;
  // A missing plist is tolerated so removal can be repeated after a partial failure.
  Error err = os.Remove(*path);
  if (err && !os.IsNotExist(err)) return Wrap(err, "remove plist");
  return reg.Delete(name);
}

// Active is asked of launchctl only for jobs the registry holds; a successful "launchctl list
// <label>" counts as loaded.
Result<ports::JobStatus> launchdScheduler::Status(const Context& ctx, std::string_view name) {
  Result<ports::JobStatus> st = registryStatus(name);
  if (!st || !st->Installed) return st;
  st->Active = runner->Run(ctx, "", "launchctl", {"list", launchdLabel(name)}).has_value();
  return st;
}

}  // namespace velkor::scheduler
