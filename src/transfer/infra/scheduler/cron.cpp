/*
 * Turns a scheduled job into cron entries and installs or removes them. A schedule becomes five
 * time fields, the job command becomes one sh line with an optional log redirection, and each
 * per-user job is a marker-delimited block spliced into the crontab text. Install checks the name
 * and privilege, fills the log path, and builds the fields and command. It then writes either a
 * host-wide file in the cron folder or the rewritten user table through "crontab -", and saves to
 * the registry only after that succeeds. Remove reads the scope back from the registry so it
 * undoes the same kind of entry Install made.
 */
#include "transfer/infra/scheduler/cron.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/os/os.hpp"
#include "platform/strings.hpp"

namespace velkor::scheduler {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

bool isBlankLine(std::string_view line) { return TrimSpace(line).empty(); }

}  // namespace

// replaceCronBlock compares trimmed lines with these exact strings, so a block written with any
// other marker text is no longer found or replaced.
std::string cronBeginMarker(std::string_view name) {
  return fmt::format("# >>> velkor:{} >>>", name);
}

std::string cronEndMarker(std::string_view name) {
  return fmt::format("# <<< velkor:{} <<<", name);
}

Result<std::string> intervalToCronFields(Duration interval) {
  std::string text = DurationString(interval);
  if (interval % minutes(1) != Duration::zero()) {
    return Fail(Error::New(
        fmt::format("cron cannot express sub-minute interval {}; use --backend systemd", text)));
  }
  int64_t m = interval / minutes(1);
  if (m == 1) return std::string("* * * * *");
  // Below an hour the minute step restarts at minute 0 every hour, so only divisors of 60 repeat
  // evenly; 7m would fire at :56 and again at :00.
  if (m < 60) {
    if (60 % m == 0) return fmt::format("*/{} * * * *", m);
    return Fail(Error::New(fmt::format(
        "cron cannot express every {}; use a divisor of 60 minutes or --backend systemd", text)));
  }
  Error cannot = Error::New(
      fmt::format("cron cannot express interval {}; use --cron or --backend systemd", text));
  // From an hour up the interval must be whole hours, so 90m (m = 90, not under 60) fails here.
  if (interval % hours(1) != Duration::zero()) return Fail(cannot);
  int64_t h = interval / hours(1);
  if (h == 1) return std::string("0 * * * *");
  if (h == 24) return std::string("0 0 * * *");
  if (h < 24 && 24 % h == 0) return fmt::format("0 */{} * * *", h);
  return Fail(cannot);
}

// Interval schedules are converted here; any other schedule supplies its own five fields through
// Cron().
Result<std::string> cronScheduleFields(const value::Schedule& s) {
  if (s.IsInterval()) return intervalToCronFields(s.Interval);
  return s.Cron();
}

// A failed or unlogged command line is returned unchanged. The log path is quoted by the same sh
// rules so a path with blanks stays one word, and "2>&1" appends stderr to the same file.
Result<std::string> cronCommandLine(const ports::ScheduledJob& job) {
  Result<std::string> line = shellCommandLine(jobCommand(job));
  if (!line || job.LogPath.empty()) return line;
  Result<std::string> log = shellCommandLine({job.LogPath});
  if (!log) return log;
  return *line + " >> " + *log + " 2>&1";
}

std::string cronManagedBlock(std::string_view name, std::string_view fields,
                             std::string_view command) {
  return fmt::format("{}\n{} {}\n{}", cronBeginMarker(name), fields, command, cronEndMarker(name));
}

// Every line from a begin marker through its end marker is dropped, so duplicate blocks of the
// same name all go, and a begin marker without an end drops the rest of the table. Example:
// "A\n<begin>\nold\n<end>\n\n" with block "B" keeps "A", "", "", trims the blanks and gives
// "A\nB\n".
std::string replaceCronBlock(std::string_view table, std::string_view name,
                             std::string_view block) {
  const std::string begin = cronBeginMarker(name);
  const std::string end = cronEndMarker(name);
  std::vector<std::string_view> kept;
  bool inside = false;
  size_t pos = 0;
  // Using <= visits a final line without a line feed and also the empty tail after a final line
  // feed.
  while (pos <= table.size()) {
    size_t nl = table.find('\n', pos);
    std::string_view line = table.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    std::string_view trimmed = TrimSpace(line);
    if (trimmed == begin) {
      inside = true;
    } else if (trimmed == end) {
      inside = false;
    } else if (!inside) {
      kept.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  while (!kept.empty() && isBlankLine(kept.back())) kept.pop_back();
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  if (!block.empty()) {
    if (!out.empty()) out += '\n';
    out += block;
  }
  // An empty result stays empty, so removing the only block leaves an empty table.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  return out;
}

std::string cronScheduler::cronDPath(std::string_view name) const {
  return host.CronDir + "/velkor-" + std::string(name);
}

// A user who has no table yet gets an empty one, so the first install can create it; any other
// failure of "crontab -l" is wrapped.
Result<std::string> cronScheduler::readUserCrontab(const Context& ctx) const {
  Result<std::string> table = runner->Run(ctx, "", "crontab", {"-l"});
  if (table) return table;
  // A user without a table: crontab says "no crontab for <user>".
  if (table.error().Text().find("no crontab") != std::string::npos) return std::string();
  return Fail(Wrap(table.error(), "read crontab"));
}

// The name is checked first because it becomes a file name and marker text; the registry is saved
// last, so a failed write leaves no registry entry.
Error cronScheduler::Install(const Context& ctx, const ports::ScheduledJob& in) {
  if (Error err = checkJobName(in.Name)) return err;
  if (Error err = checkPrivilege(in)) return err;
  ports::ScheduledJob job = ensureLogPath(in);
  Result<std::string> fields = cronScheduleFields(job.Schedule);
  if (!fields) return fields.error();
  Result<std::string> command = cronCommandLine(job);
  if (!command) return command.error();

  if (job.System) {
    // A cron.d line carries a user field, "root", between the time fields and the command.
    std::string content =
        fmt::format("# velkor scheduled backup: {}\n{} root {}\n", job.Name, *fields, *command);
    platform::os::AdapterImpl os;
    if (Error err = os.WriteFile(cronDPath(job.Name), content, 0644)) {
      return Wrap(err, "write /etc/cron.d entry");
    }
  } else {
    Result<std::string> table = readUserCrontab(ctx);
    if (!table) return table.error();
    std::string updated =
        replaceCronBlock(*table, job.Name, cronManagedBlock(job.Name, *fields, *command));
    Result<std::string> done = runner->Run(ctx, updated, "crontab", {"-"});
    if (!done) return Wrap(done.error(), "install crontab");
  }
  return reg.Save(job);
}

// Scope comes from the registry rather than the job's current settings. A missing cron.d file is
// tolerated, so a half-removed job can be removed again.
Error cronScheduler::Remove(const Context& ctx, std::string_view name) {
  if (Error err = checkJobName(name)) return err;
  Result<bool> system = registryScope(name);
  if (!system) return system.error();
  if (*system) {
    platform::os::AdapterImpl os;
    Error err = os.Remove(cronDPath(name));
    if (err && !os.IsNotExist(err)) return Wrap(err, "remove /etc/cron.d entry");
  } else {
    Result<std::string> table = readUserCrontab(ctx);
    if (!table) return table.error();
    Result<std::string> done =
        runner->Run(ctx, replaceCronBlock(*table, name, ""), "crontab", {"-"});
    if (!done) return Wrap(done.error(), "update crontab");
  }
  return reg.Delete(name);
}

// Cron is not asked: a job counts as active exactly when the registry has it.
Result<ports::JobStatus> cronScheduler::Status(const Context&, std::string_view name) {
  Result<ports::JobStatus> st = registryStatus(name);
  if (st) st->Active = st->Installed;
  return st;
}

}  // namespace velkor::scheduler
