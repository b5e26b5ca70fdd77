// A private D-Bus session bus with gnome-keyring-daemon serving the Secret
// Service on it, for the keyring tests. Both daemons are started by this
// object and stopped by PID. The bus has no service activation, so nothing
// else starts on it.
//
// This process joins the bus through DBUS_SESSION_BUS_ADDRESS, which must be
// set before GLib first connects; GLib keeps one session connection per
// process, so start one bus per process (SharedKeyringDaemon) and keep it to
// the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace velkor::testing {

class KeyringDaemon {
 public:
  ~KeyringDaemon() { Stop(); }

  // Empty on success, else why the daemons could not be started.
  std::string Start() {
    if (!OnPath("dbus-daemon") || !OnPath("gnome-keyring-daemon")) {
      return "dbus-daemon or gnome-keyring-daemon is not installed";
    }
    std::string bus = dir_.str() + "/bus";
    std::string conf =
        dir_.Write("bus.conf", "<busconfig><type>session</type><listen>unix:path=" + bus +
                                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                   "</busconfig>\n")
            .string();
    address_ = "unix:path=" + bus;
    bus_pid_ = Spawn({"dbus-daemon", "--nofork", "--config-file=" + conf}, {}, "");
    if (bus_pid_ <= 0) return "cannot start dbus-daemon";
    if (!WaitFor([&] { return std::filesystem::exists(bus); })) return "bus did not come up";

    std::string run = dir_.str() + "/run";
    ::mkdir(run.c_str(), 0700);
    keyring_pid_ =
        Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + dir_.str(),
               "XDG_RUNTIME_DIR=" + run, "XDG_DATA_HOME=" + dir_.str() + "/data"},
              "test-password");
    if (keyring_pid_ <= 0) return "cannot start gnome-keyring-daemon";
    bool owned = WaitFor([&] {
      auto r = RunProcess({"dbus-send", "--bus=" + address_, "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
      return r && r->out.find("boolean true") != std::string::npos;
    });
    if (!owned) return "the Secret Service did not appear on the bus";
    return "";
  }

  void Stop() {
    for (pid_t* pid : {&keyring_pid_, &bus_pid_}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGTERM);
      int status = 0;
      ::waitpid(*pid, &status, 0);
      *pid = -1;
    }
  }

  const std::string& Address() const { return address_; }
  const TempDir& Dir() const { return dir_; }

 private:
  static bool OnPath(const std::string& prog) {
    auto r = RunProcess({"sh", "-c", "command -v \"$P\"", "sh"}, "", {{"P", prog}});
    return r && r->exit_code == 0;
  }

  template <class F>
  static bool WaitFor(F ready) {
    for (int i = 0; i < 200; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Starts argv with the current environment plus `env`, feeding `input` on
  // standard input and discarding its output.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envs = CleanEnvironment({});
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (rc == 0 && !input.empty()) {
      [[maybe_unused]] ssize_t n = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    return rc == 0 ? pid : -1;
  }

  TempDir dir_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// The one keyring daemon of this process, started at the first call; this
// process's DBUS_SESSION_BUS_ADDRESS then points at it. Returns nullptr (with
// the reason in *why) when it cannot run here.
inline KeyringDaemon* SharedKeyringDaemon(std::string* why) {
  static std::string reason;
  static KeyringDaemon* daemon = [] {
    auto* d = new KeyringDaemon;
    reason = d->Start();
    if (!reason.empty()) {
      delete d;
      return static_cast<KeyringDaemon*>(nullptr);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", d->Address().c_str(), 1);
    // Stopped when the process ends, after every test has run.
    std::atexit([] { delete daemon; });
    return d;
  }();
  *why = reason;
  return daemon;
}

}  // namespace velkor::testing
