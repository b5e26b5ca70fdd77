// The application home and the schedule registry.
//
// The home is the per-user directory for what outlives one command: the
// registry of installed scheduled jobs ("schedules"), the default job logs
// ("logs") and the file keyring ("secrets"). It is $VELKOR_HOME (trimmed),
// else $HOME/.velkor; every resolution creates the directory, mode 0700.
//
// The registry is the program's own list of installed jobs: one JSON file per
// job, "<name>.json" under "schedules". It caches nothing; every call reads or
// writes the directory. An entry is replaced atomically (temp file in the same
// folder, flushed, renamed), so a crash never leaves a half-written entry.
// Callers are single command invocations; nothing locks the directory and a
// concurrent writer of the same entry wins by last write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"

namespace velkor::appdir {

// Resolves and creates the application home.
Result<std::string> Home();
// "schedules" / "logs" under the home, created (mode 0700).
Result<std::string> SchedulesDir();
Result<std::string> LogsDir();

class Registry {
 public:
  // A registry over `dir`, which is used as it is (NewRegistry creates it).
  explicit Registry(std::string dir) : dir_(std::move(dir)) {}

  const std::string& Dir() const { return dir_; }

  // Writes the job's entry, replacing an earlier one of the same name.
  Error Save(const ports::ScheduledJob& job) const;
  // The job named `name`; found is false (and no error) when there is none.
  struct Loaded {
    ports::ScheduledJob job;
    bool found = false;
  };
  Result<Loaded> Load(std::string_view name) const;
  // Every entry, sorted by the job name stored inside it. A missing
  // directory gives an empty list; one unreadable entry fails the listing.
  Result<std::vector<ports::ScheduledJob>> List() const;
  // Removes the entry; a missing one is no error.
  Error Delete(std::string_view name) const;

 private:
  std::string path(std::string_view name) const;

  std::string dir_;
};

// The registry over SchedulesDir().
Result<Registry> NewRegistry();

}  // namespace velkor::appdir
