/*
 * Finds and runs external commands for the scheduler backends. LookPath resolves a name through
 * $PATH. Run spawns the program with posix_spawnp, feeds optional input through a socket pair, and
 * collects stdout and stderr through pipes in one poll loop. That loop also watches a wake pipe
 * tied to the context's stop token and its deadline, and the child is killed when the context ends
 * or poll fails. Stdout is returned on exit status 0; every failure becomes "<prog> <args>:
 * <cause>: <stderr, else stdout>".
 */
#include "transfer/infra/scheduler/runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

extern char** environ;

namespace velkor::scheduler {

namespace {

// The first letter is lowercased so the text reads well in the middle of an error message.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
  return text;
}

// Closes the descriptors it holds when it goes out of scope.
struct fdSet {
  // Run registers at most eight descriptors: three pipes and one socket pair; add does not check
  // the bound.
  int fds[8];
  int n = 0;
  void add(int fd) { fds[n++] = fd; }
  // Marking the slot -1 keeps the destructor from closing a number that may since be reused, and
  // setting the caller's variable to -1 is how the poll loop knows a stream is finished.
  void close(int& fd) {
    if (fd < 0) return;
    for (int i = 0; i < n; ++i) {
      if (fds[i] == fd) fds[i] = -1;
    }
    ::close(fd);
    fd = -1;
  }
  ~fdSet() {
    for (int i = 0; i < n; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
    }
  }
};

// Requires a regular file that the process may execute, so directories with an execute bit are
// skipped.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Gives "exit status N" for a normal exit, "signal: " plus the lowercased signal description for a
// kill, and the raw status otherwise.
std::string ExitCause(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string sig = ::strsignal(WTERMSIG(status));
    if (!sig.empty()) sig[0] = static_cast<char>(std::tolower(sig[0]));
    return "signal: " + sig;
  }
  return fmt::format("wait status {}", status);
}

}  // namespace

// A name containing "/" is checked as given. Otherwise each $PATH entry is tried in order, with an
// empty entry meaning ".", so an unset PATH tries only "./name".
Result<std::string> execRunner::LookPath(std::string_view name) const {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    return Fail(Error::New(fmt::format("{}: not an executable file", Quote(n))));
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  while (true) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + n;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Fail(Error::New(fmt::format("{}: executable file not found in $PATH", Quote(n))));
}

Result<std::string> execRunner::Run(const Context& ctx, std::string_view stdin_text,
                                    std::string_view name,
                                    const std::vector<std::string>& args) const {
  std::string prog(name);
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  std::string out, errout;
  // Captures by reference, so it reports whatever stderr (or, failing that, stdout) has been read
  // at the moment of failure.
  auto failure = [&](Error cause) {
    std::string_view detail = TrimSpace(errout);
    if (detail.empty()) detail = TrimSpace(out);
    return Fail(
        Error::WithCause(fmt::format("{} {}: {}: {}", prog, joined, cause.Text(), detail), cause));
  };
  // A context that has already ended stops the call before anything is spawned.
  if (Error err = ctx.Err()) return failure(err);

  fdSet fds;
  int out_pipe[2], err_pipe[2], wake[2];
  // O_CLOEXEC keeps these ends out of the child except through the explicit dup2s. The wake write
  // end is then made non-blocking so the stop callback can never block on a full pipe.
  for (int* pair : {out_pipe, err_pipe, wake}) {
    if (::pipe2(pair, O_CLOEXEC) != 0) return failure(Error::New("pipe: " + ErrnoText(errno)));
    fds.add(pair[0]);
    fds.add(pair[1]);
  }
  ::fcntl(wake[1], F_SETFL, O_NONBLOCK);
  // The input goes through a socket so that a child that stops reading early
  // gives EPIPE on send (MSG_NOSIGNAL) rather than SIGPIPE for this process.
  int in_sock[2] = {-1, -1};
  if (!stdin_text.empty()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_sock) != 0) {
      return failure(Error::New("socketpair: " + ErrnoText(errno)));
    }
    fds.add(in_sock[0]);
    fds.add(in_sock[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Without input the child reads /dev/null and sees end of input at once instead of sharing this
  // process's stdin.
  if (stdin_text.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in_sock[1], 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The child starts with the usual signal dispositions even if this process
  // ignores SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // argv is built from copies because spawn takes non-const char pointers; argv[0] is the name as
  // given.
  std::vector<char*> argv;
  argv.push_back(prog.data());
  std::vector<std::string> arg_copies(args);
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH itself and returns the error number directly rather than setting
  // errno.
  int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return failure(Error::New(fmt::format("exec {}: {}", Quote(prog), ErrnoText(rc))));

  // The parent drops its copies of the child's ends so reads reach end of file once the child
  // exits; without this the loop would never finish.
  fds.close(out_pipe[1]);
  fds.close(err_pipe[1]);
  fds.close(in_sock[1]);

  // Ending the context wakes the poll below through the pipe.
  std::stop_callback on_stop(ctx.StopToken(), [w = wake[1]] {
    char b = 1;
    (void)!::write(w, &b, 1);
  });

  size_t written = 0;
  bool canceled = false;
  int poll_err = 0;
  // Input and output are serviced in the same loop, so a child that fills its output pipe while
  // input is still pending does not deadlock.
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    pollfd p[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_pipe[0] >= 0) out_i = n, p[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) err_i = n, p[n++] = {err_pipe[0], POLLIN, 0};
    if (in_sock[0] >= 0) in_i = n, p[n++] = {in_sock[0], POLLOUT, 0};
    p[n++] = {wake[0], POLLIN, 0};
    int timeout = -1;
    // The remaining time is rounded up by 1 ms and clamped to 0..60000 ms, so poll wakes at least
    // once a minute to recheck; for example, 2.5 ms left gives 3.
    if (Instant deadline = ctx.Deadline(); !deadline.IsZero()) {
      int64_t ms = deadline.Sub(Instant::Now()).count() / 1'000'000 + 1;
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
    }
    int ready = ::poll(p, static_cast<nfds_t>(n), timeout);
    // Checked after every wake, whether caused by data, the wake pipe or a timeout.
    if (ctx.Done()) {
      canceled = true;
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      poll_err = errno;  // cannot wait any more: stop the child rather than leak it
      canceled = true;
      break;
    }
    // POLLHUP and POLLERR also trigger a read so end of file is seen. A read of 0 or an error
    // closes the descriptor, which drops it from the next poll; EINTR just waits for the next
    // round.
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || (p[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      char buf[8192];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) return;
      if (r <= 0) {
        fds.close(fd);
      } else {
        into.append(buf, static_cast<size_t>(r));
      }
    };
    drain(out_i, out_pipe[0], out);
    drain(err_i, err_pipe[0], errout);
    if (in_i >= 0 && (p[in_i].revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
      // Non-blocking send may write only part of the input; written records how far it got.
      ssize_t w = ::send(in_sock[0], stdin_text.data() + written, stdin_text.size() - written,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) written += static_cast<size_t>(w);
      // A child that stopped reading just doesn't get the rest.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text.size()) {
        fds.close(in_sock[0]);
      }
    }
  }
  // Closing the input in every case lets a child still reading see end of input.
  fds.close(in_sock[0]);
  if (canceled) {
    ::kill(pid, SIGKILL);
    // Pipes are not read any further: a grandchild may still hold them open.
    fds.close(out_pipe[0]);
    fds.close(err_pipe[0]);
  }
  int status = 0;
  // The child is always reaped, even after SIGKILL, so no zombie remains; waitpid is retried on
  // EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (canceled) {
    Error cause = ctx.Err();
    // The context's own error is preferred; the poll error number is used only when the context
    // did not end.
    return failure(cause ? cause : Error::New("poll: " + ErrnoText(poll_err)));
  }
  // Stdout is returned only on a zero exit status; any stderr text is then ignored.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  return failure(Error::New(ExitCause(status)));
}

}  // namespace velkor::scheduler
