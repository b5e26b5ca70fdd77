// Shared set-up for the scheduler tests: a private application home, fake
// scheduler tools first on PATH, and a sample job.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transfer/domain/ports/scheduler_port.hpp"
#include "transfer/infra/appdir/paths.hpp"
#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler::testenv {

using velkor::testing::ScopedEnv;

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteExecutable(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), 0755);
}

// A temp dir holding the application home ($VELKOR_HOME), the user's home
// ($HOME), a bin folder first on $PATH for fake tools, and stand-ins for the
// host-wide folders. Fake tools append their arguments to "calls".
class SchedEnv {
 public:
  SchedEnv()
      : velkor_home_("VELKOR_HOME", (tmp_.path() / "apphome").string()),
        home_("HOME", (tmp_.path() / "home").string()),
        path_("PATH", bin().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(tmp_.path() / "home");
    std::filesystem::create_directories(tmp_.path() / "cron.d");
    host.SystemdRunDir = (tmp_.path() / "run-systemd").string();
    host.CronDir = (tmp_.path() / "cron.d").string();
    host.SystemdSystemDir = (tmp_.path() / "systemd-system").string();
    host.LaunchDaemonsDir = (tmp_.path() / "LaunchDaemons").string();
    host.Elevated = [this] { return elevated; };
  }

  std::filesystem::path dir() const { return tmp_.path(); }
  std::filesystem::path bin() const { return tmp_.path() / "bin"; }
  std::filesystem::path calls() const { return tmp_.path() / "calls"; }
  // Every call of a fake tool, one line each.
  std::string Calls() const { return ReadAll(calls()); }
  // Installs a fake tool whose body is `script` (sh), after a line that logs
  // "<name> <args>" to calls(). $D is the temp dir.
  void Fake(const std::string& name, const std::string& script) const {
    WriteExecutable(bin() / name, "#!/bin/sh\nD='" + dir().string() + "'\necho \"" + name +
                                      " $*\" >> \"$D/calls\"\n" + script);
  }
  void Touch(const std::string& rel, const std::string& content = "") const {
    tmp_.Write(rel, content);
  }

  appdir::Registry Registry() const {
    Result<appdir::Registry> reg = appdir::NewRegistry();
    return reg ? *reg : appdir::Registry("/nonexistent");
  }
  std::string LogsDir() const { return (tmp_.path() / "apphome" / "logs").string(); }

  hostLayout host;
  bool elevated = true;

 private:
  velkor::testing::TempDir tmp_;
  ScopedEnv velkor_home_;
  ScopedEnv home_;
  ScopedEnv path_;
};

inline value::Schedule Cron(const char* text) {
  Result<value::Schedule> s = value::ParseCron(text);
  return s.value_or(value::Schedule{});
}

inline value::Schedule Every(Duration d) {
  value::Schedule s;
  s.Interval = d;
  return s;
}

inline ports::ScheduledJob NightlyJob() {
  ports::ScheduledJob job;
  job.Name = "nightly";
  job.ConfigPath = "/etc/velkor/nightly.yaml";
  job.BinaryPath = "/usr/local/bin/velkor";
  job.Schedule = Cron("0 2 * * *");
  job.Backend = ports::SchedulerBackend(ports::kBackendCron);
  job.CreatedAt = Instant::FromUnix(1718000000);
  return job;
}

}  // namespace velkor::scheduler::testenv
