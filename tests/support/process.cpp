/*
 * Launches helper programs for tests and finds free loopback ports. RunProcess spawns argv[0] with
 * three close-on-exec pipes wired to its standard streams, feeds it the input, drains both outputs
 * in one poll loop, then reaps the child for its exit code. CleanEnvironment and RunProcess build
 * environments the same way: they merge environ with the overrides in a sorted map. Only
 * CleanEnvironment strips AWS_* variables.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velkor::testing {

// Builds a list sorted by name. Environ entries go into a map, where a later duplicate name
// overwrites an earlier one and entries without '=' are dropped. The overrides then apply, and an
// empty value deletes. For example {"HOME", ""} removes HOME, while {"AWS_REGION", "x"} puts
// AWS_REGION back after the prefix filter.
std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    if (name.starts_with("AWS_")) continue;
    all[name] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      all.erase(k);
    } else {
      all[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                 const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 actions give the child
  // descriptors 0, 1 and 2, which survive exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    return Fail(Error::New(std::string("pipe: ") + std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Keep AWS_* of the caller unless asked: only drop what `env` removes.
  std::vector<std::string> envs;
  {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      size_t eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        all.erase(k);
      } else {
        all[k] = v;
      }
    }
    for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. Otherwise stdout and stderr would never report end of file,
  // and the loop below would never finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Fail(Error::New(std::string("spawn ") + argv[0] + ": " + std::strerror(rc)));
  }
  size_t written = 0;
  // With no input, stdin is closed at once, so the child reads end of file instead of waiting.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  ProcessResult res;
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_fds = 2;
  // Both outputs are drained in the same loop, so a child that fills one pipe cannot stall while
  // the parent waits on the other. The loop ends once both reach end of file, and stdin is watched
  // only while in_pipe[1] is open.
  while (open_fds > 0) {
    int n = poll(fds, in_pipe[1] >= 0 ? 3 : 2, -1);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        if (r <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
        } else {
          (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(r));
        }
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w <= 0 || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
        fds[2].fd = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

// Binding port 0 lets the kernel choose a port, which getsockname reads back. A result of 0 means
// binding failed. The port is released on close, so another process may take it first.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace velkor::testing
