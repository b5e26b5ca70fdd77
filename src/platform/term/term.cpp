/*
 * Reads a secret line from standard input with echo switched off. The saved terminal mode is
 * copied, ECHO is cleared while line editing, signals and CR-to-NL translation stay on, and the
 * saved mode is put back before any read error is reported. ReadPassword wraps this read between
 * the prompt and a closing newline on standard error.
 */
#include "platform/term/term.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::term {

namespace {

void WriteStderr(const std::string& text) { (void)os::WriteAll(STDERR_FILENO, text); }

Error Errno(int e) { return Error::New(std::strerror(e)); }

Result<std::string> ReadLineWithoutEcho() {
  termios old_state;
  if (::tcgetattr(STDIN_FILENO, &old_state) != 0) return Fail(Errno(errno));
  termios quiet = old_state;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return Fail(Errno(errno));

  std::string line;
  Error err;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = Errno(errno);
      break;
    }
    if (n == 0) {
      // End of input after some bytes returns those bytes as the line; only end of input with
      // nothing read is reported as EOF.
      if (line.empty()) err = ErrEOF();
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &old_state);
  if (err) return Fail(err);
  // A carriage return left at the end is dropped, so "abc\r" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool AdapterImpl::IsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

Result<std::string> AdapterImpl::ReadPassword(const std::string& prompt) {
  WriteStderr(prompt);
  auto line = ReadLineWithoutEcho();
  WriteStderr("\n");
  return line;
}

}  // namespace velkor::platform::term
