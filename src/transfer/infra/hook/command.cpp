#include "transfer/infra/hook/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/strings.hpp"

extern char** environ;

namespace velkor::hook {

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The process's environment without the names that `env` sets, then `env`.
// Dropping the old entries (rather than only appending) makes the hook's
// value the one every program sees, whichever duplicate it would read.
std::vector<std::string> MergedEnvironment(const EnvEntries& env) {
  std::set<std::string_view> names;
  for (const auto& [name, value] : env) names.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (names.contains(kv.substr(0, kv.find('=')))) continue;
    out.emplace_back(kv);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Go's texts for how a process ended ("exit status 3", "signal: killed").
Error ExitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return Error();
    return Error::New(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* d = sigdescr_np(WTERMSIG(status));
    return Error::New(d != nullptr ? "signal: " + ToLowerASCII(d)
                                   : fmt::format("signal {}", WTERMSIG(status)));
  }
  return Error::New(fmt::format("wait status {}", status));
}

// How long to block before looking at the context again: until its deadline,
// at most `tick`.
int PollTimeoutMs(const Context& ctx, int tick) {
  Instant deadline = ctx.Deadline();
  if (deadline.IsZero()) return tick;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.Sub(Instant::Now())).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, tick));
}

}  // namespace

Error shellRunner::Run(const Context& ctx, const std::string& command, const EnvEntries& env,
                       int out_fd) {
  if (ctx.Done()) return ctx.Err();
  std::vector<std::string> envs = MergedEnvironment(env);
  std::vector<char*> envp;
  envp.reserve(envs.size() + 1);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dash_c = "-c", text = command;
  char* argv[] = {sh.data(), dash_c.data(), text.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  // The hook gets no other descriptor of ours (state database, sockets).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A thread's blocked signals and an ignored SIGPIPE would otherwise pass on
  // to the command and change how its pipelines end.
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, sh.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::New(fmt::format("exec: \"sh\": {}", ErrnoText(rc)));

  // A pidfd wakes the wait the moment the child ends; old kernels without
  // one fall back to short polls.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int tick = pidfd >= 0 ? 100 : 5;
  bool killed = false;
  Error wait_err;
  for (;;) {
    // WNOWAIT keeps the child unreaped, so its pid cannot be reused by
    // another process before a kill below.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      wait_err = Error::New("wait: " + ErrnoText(errno));
      break;
    }
    if (info.si_pid == pid) break;
    if (ctx.Done()) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int timeout = PollTimeoutMs(ctx, tick);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)poll(&p, 1, timeout);
    } else {
      (void)poll(nullptr, 0, timeout);
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (wait_err) return wait_err;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::New("wait: " + ErrnoText(errno));
  }
  if (killed) return ctx.Err();
  return ExitError(status);
}

std::string FormatSeconds(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

EnvEntries HookEnvironment(const ports::HookEvent& event) {
  EnvEntries env = {
      {"VELKOR_PHASE", event.Phase},         {"VELKOR_RUN_ID", event.RunID},
      {"VELKOR_STATUS", event.Status},       {"VELKOR_SOURCE", event.SourceURI},
      {"VELKOR_DESTINATION", event.DestURI},
  };
  if (!event.Key.empty()) {
    env.emplace_back("VELKOR_KEY", event.Key);
    env.emplace_back("VELKOR_SIZE", std::to_string(event.Size));
  }
  if (!event.VersionID.empty()) env.emplace_back("VELKOR_VERSION_ID", event.VersionID);
  if (event.Stats) {
    const ports::HookStats& s = *event.Stats;
    env.emplace_back("VELKOR_OBJECTS_TOTAL", std::to_string(s.ObjectsTotal));
    env.emplace_back("VELKOR_OBJECTS_TRANSFERRED", std::to_string(s.ObjectsTransferred));
    env.emplace_back("VELKOR_OBJECTS_SKIPPED", std::to_string(s.ObjectsSkipped));
    env.emplace_back("VELKOR_OBJECTS_FAILED", std::to_string(s.ObjectsFailed));
    env.emplace_back("VELKOR_BYTES_TRANSFERRED", std::to_string(s.BytesTransferred));
    env.emplace_back("VELKOR_DURATION_SECONDS", FormatSeconds(s.DurationSeconds));
  }
  if (event.Error) env.emplace_back("VELKOR_ERROR", event.Error.Text());
  return env;
}

CommandAdapter::CommandAdapter(std::map<std::string, std::string> commands,
                               std::shared_ptr<commandRunner> runner, int out_fd)
    : commands_(std::move(commands)), runner_(std::move(runner)), out_fd_(out_fd) {}

Error CommandAdapter::Fire(const Context& ctx, const ports::HookEvent& event) {
  auto it = commands_.find(event.Phase);
  if (it == commands_.end() || it->second.empty()) return Error();
  Error err = runner_->Run(ctx, it->second, HookEnvironment(event), out_fd_);
  if (err) return Wrap(err, event.Phase + " hook");
  return Error();
}

std::shared_ptr<CommandAdapter> NewCommandAdapter(std::map<std::string, std::string> commands) {
  return std::make_shared<CommandAdapter>(std::move(commands), std::make_shared<shellRunner>(),
                                          STDERR_FILENO);
}

}  // namespace velkor::hook
