/*
 * Runs a full-screen loop on the terminal: Run sets the terminal modes, starts a reader thread,
 * then takes messages, passes them through the model's Update and draws its View at a limited
 * frame rate. Keys and signals reach the loop through the reader, which polls the input and a
 * non-blocking wake-up pipe fed by the signal handler and hands each event over with Send. Send
 * and take meet in a mutex-guarded queue where each message has a ticket, so a sender waits until
 * its ticket is taken or the context ends. Run tears down in reverse order before marking the
 * program done for Wait.
 */
#include "platform/tui/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/os/file.hpp"
#include "platform/tui/style.hpp"

namespace velkor::platform::tui {

namespace {

// The write end of the running program's wake-up pipe, for the signal
// handler; -1 when no program catches signals.
std::atomic<int> g_signal_fd{-1};

// Runs in signal context, so it only writes one byte: 'W' for SIGWINCH, 'I' for SIGINT or SIGTERM.
// errno is saved because write may change it under the interrupted code.
void onSignal(int sig) {
  const int saved = errno;
  const char c = sig == SIGWINCH ? 'W' : 'I';
  const int fd = g_signal_fd.load();
  if (fd >= 0) (void)!::write(fd, &c, 1);
  errno = saved;
}

void writeAll(int fd, std::string_view text) { (void)os::WriteAll(fd, text); }

// A zero column or row count is treated as unknown, so no size message is produced.
bool windowSize(int fd, WindowSizeMsg& out) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  out = WindowSizeMsg{ws.ws_col, ws.ws_row};
  return true;
}

Error errnoError(const char* what) {
  return Error::New(std::string(what) + ": " + std::strerror(errno));
}

// Puts the terminal into the program's modes and back.
class TerminalModes {
 public:
  TerminalModes(int in, int out, bool alt) : in_(in), out_(out), alt_(alt) {}

  // Raw mode is set only when the input is a terminal; with ISIG cleared ctrl+c arrives as byte 3,
  // and with ICRNL cleared Enter arrives as a carriage return. The cursor is hidden, after
  // entering the alternate screen when asked.
  Error Enter() {
    if (::isatty(in_) == 1) {
      if (::tcgetattr(in_, &saved_) != 0) return errnoError("read terminal mode");
      struct termios raw = saved_;
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | BRKINT | INPCK | ISTRIP);
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (::tcsetattr(in_, TCSANOW, &raw) != 0) return errnoError("set raw mode");
      raw_ = true;
    }
    writeAll(out_, alt_ ? "\x1b[?1049h\x1b[H\x1b[?25l" : "\x1b[?25l");
    return Error();
  }

  // Also called after a failed Enter: raw_ is set only once the mode was changed, so the saved
  // mode is written back only then. Without the alternate screen it first moves to a new line
  // below the last frame.
  void Leave() {
    writeAll(out_, alt_ ? "\x1b[?25h\x1b[?1049l" : "\r\n\x1b[?25h");
    if (raw_) ::tcsetattr(in_, TCSANOW, &saved_);
    raw_ = false;
  }

 private:
  int in_, out_;
  bool alt_;
  bool raw_ = false;
  struct termios saved_ {};
};

class SignalCatcher {
 public:
  // The pipe is published before the handlers go in, so a signal arriving at once already has
  // somewhere to write; SA_RESTART resumes system calls the handler interrupted.
  explicit SignalCatcher(int wake_fd) {
    g_signal_fd.store(wake_fd);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    ::sigaction(SIGWINCH, &sa, &old_winch_);
  }
  // The previous handlers come back before the fd is cleared, so onSignal no longer runs once the
  // fd is gone.
  ~SignalCatcher() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGWINCH, &old_winch_, nullptr);
    g_signal_fd.store(-1);
  }

 private:
  struct sigaction old_int_ {
  }, old_term_{}, old_winch_{};
};

}  // namespace

Cmd Quit() {
  return [] { return Msg(QuitMsg{}); };
}

// Each pass of the loop produces one key. An ESC at the very end is the Escape key; ESC [ or ESC O
// runs to the first byte in 0x40 to 0x7E, and only bare arrow forms are named, so ESC [ 1 ; 5 A is
// unknown. Any other byte after ESC makes a two-byte unknown key.
std::vector<KeyMsg> ParseKeys(std::string_view b) {
  std::vector<KeyMsg> keys;
  for (size_t i = 0; i < b.size();) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1b) {
      if (i + 1 >= b.size()) {
        keys.push_back({"esc"});
        ++i;
        continue;
      }
      // CSI or SS3 sequence: ESC, '[' or 'O', parameters, one final byte.
      if (b[i + 1] == '[' || b[i + 1] == 'O') {
        size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
        const char final_byte = j < b.size() ? b[j] : '\0';
        const bool plain = j == i + 2;
        std::string name = "unknown";
        if (plain && final_byte == 'A') name = "up";
        if (plain && final_byte == 'B') name = "down";
        if (plain && final_byte == 'C') name = "right";
        if (plain && final_byte == 'D') name = "left";
        keys.push_back({name});
        // A sequence cut off at the end of the buffer is consumed whole as one unknown key.
        i = std::min(j + 1, b.size());
        continue;
      }
      keys.push_back({"unknown"});
      i += 2;
      continue;
    }
    if (c == '\r' || c == '\n') {
      keys.push_back({"enter"});
    } else if (c == '\t') {
      keys.push_back({"tab"});
    } else if (c == 0x7f || c == 0x08) {
      keys.push_back({"backspace"});
    } else if (c >= 1 && c <= 26) {
      keys.push_back({std::string("ctrl+") + static_cast<char>('a' + c - 1)});
    } else if (c < 0x20) {
      keys.push_back({"unknown"});
    } else {
      size_t n = 1;
      // A UTF-8 lead byte takes up to three following continuation bytes, so the two bytes of "ж"
      // make one key; a stray continuation byte is a key of its own.
      if (c >= 0xc0) {
        while (i + n < b.size() && n < 4 && (static_cast<unsigned char>(b[i + n]) & 0xc0) == 0x80) {
          ++n;
        }
      }
      keys.push_back({std::string(b.substr(i, n))});
      i += n;
      continue;
    }
    ++i;
  }
  return keys;
}

Program::Program(std::shared_ptr<Model> model, ProgramOptions options)
    : model_(std::move(model)), opts_(std::move(options)) {
  // A child context, so Kill and the end of the loop cancel it without ending the caller's
  // context.
  std::tie(ctx_, cancel_) = WithCancel(opts_.Ctx);
}

Program::~Program() { cancel_(); }

// Tickets increase with each message and take records the last one it moved out, so taken_ >=
// ticket means this message and every earlier one have been taken.
bool Program::Send(Msg msg) {
  std::unique_lock<std::mutex> lock(box_mu_);
  if (ctx_.Done()) return false;
  const uint64_t ticket = ++sent_;
  pending_.push_back({ticket, std::move(msg)});
  arrived_cv_.notify_one();
  // A false return means the context ended, but the loop may have taken the message meanwhile; the
  // search below tells the two apart.
  if (ctx_.Wait(taken_cv_, lock, [&] { return taken_ >= ticket; })) return true;
  // The program ended first: withdraw the message unless the loop got it.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->ticket == ticket) {
      pending_.erase(it);
      return false;
    }
  }
  // Not found means take already moved it out, so it counts as delivered.
  return true;
}

std::deque<Msg> Program::take(Instant until) {
  std::unique_lock<std::mutex> lock(box_mu_);
  ctx_.WaitUntil(arrived_cv_, lock, until, [this] { return !pending_.empty(); });
  std::deque<Msg> out;
  if (pending_.empty()) return out;
  for (pending& p : pending_) out.push_back(std::move(p.msg));
  // Taking the whole queue and recording its last ticket releases every waiting sender with one
  // notify_all.
  taken_ = pending_.back().ticket;
  pending_.clear();
  taken_cv_.notify_all();
  return out;
}

bool Program::Quit() { return Send(QuitMsg{}); }

void Program::Kill() { cancel_(); }

void Program::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return done_; });
}

// Cancels first, so later Send calls give up, then marks done for Wait.
void Program::finish() {
  cancel_();
  std::lock_guard<std::mutex> lock(mu_);
  done_ = true;
  cv_.notify_all();
}

// The input is polled only when it is a terminal; otherwise only the wake-up pipe is watched. The
// pipe is non-blocking, so the inner read drains every pending byte and stops when it is empty.
// Send blocks until the loop takes the message, so this thread keeps pace with the loop.
void Program::readInput(int wake_fd) {
  int in = ::isatty(opts_.Input) == 1 ? opts_.Input : -1;
  char buf[256];
  while (true) {
    struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {in, POLLIN, 0}};
    const int n = ::poll(fds, in >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      char c = 0;
      while (::read(wake_fd, &c, 1) == 1) {
        // Run writes 'X' after the loop has ended; returning lets the jthread be joined.
        if (c == 'X') return;
        if (c == 'I') {
          Send(QuitMsg{});
        } else if (c == 'W') {
          WindowSizeMsg size;
          if (windowSize(opts_.Output, size)) Send(size);
        }
      }
    }
    if (in >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(in, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        in = -1;  // end of input: keys are over, signals still count
        continue;
      }
      for (KeyMsg& key : ParseKeys(std::string_view(buf, static_cast<size_t>(got)))) {
        Send(std::move(key));
      }
    }
  }
}

// QuitMsg ends the loop without reaching the model; a size is recorded for render before the model
// also sees it. A command from Update runs at once on this task, and its message goes to the back
// of the local queue.
void Program::handle(Msg msg, bool& quit, std::deque<Msg>& local) {
  if (!msg.has_value()) return;
  if (std::any_cast<QuitMsg>(&msg) != nullptr) {
    quit = true;
    return;
  }
  if (const auto* size = std::any_cast<WindowSizeMsg>(&msg)) {
    width_ = size->Width;
    height_ = size->Height;
  }
  if (Cmd cmd = model_->Update(msg)) local.push_back(cmd());
}

// Draws in place: the cursor returns to the first line of the previous frame, each line is
// rewritten and cleared to its end, and everything below is cleared. An unchanged frame is skipped
// unless it is the final one.
void Program::render(bool final_frame) {
  std::string frame = model_->View();
  if (frame == last_frame_ && !final_frame) return;
  last_frame_ = frame;
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = frame.find('\n', start);
    lines.emplace_back(frame.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // A frame taller or wider than the window would scroll or wrap it.
  if (height_ > 0 && lines.size() > static_cast<size_t>(height_)) lines.resize(height_);
  std::string out;
  if (last_lines_ > 0) {
    out += "\r";
    // After a 3-line frame the cursor sits on its third line, so it moves up 2.
    if (last_lines_ > 1) out += "\x1b[" + std::to_string(last_lines_ - 1) + "A";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += width_ > 0 && StringWidth(lines[i]) > width_ ? Truncate(lines[i], width_) : lines[i];
    out += "\x1b[K";
  }
  out += "\x1b[J";
  // Counts the lines after trimming to the height, since only those were drawn.
  last_lines_ = static_cast<int>(lines.size());
  writeAll(opts_.Output, out);
}

// A context that ended before Run still marks the program done, so Wait returns.
Error Program::Run() {
  if (ctx_.Done()) {
    finish();
    return Error();
  }
  int pipe_fds[2];
  // Non-blocking, so the handler's write never stalls and the reader can drain the pipe;
  // close-on-exec keeps it out of child processes.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Error err = errnoError("create wake-up pipe");
    finish();
    return err;
  }
  TerminalModes modes(opts_.Input, opts_.Output, opts_.AltScreen);
  if (Error err = modes.Enter()) {
    // Leave runs even when Enter failed, undoing whatever part was done.
    modes.Leave();
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    finish();
    return err;
  }
  {
    std::optional<SignalCatcher> signals;
    if (opts_.CatchSignals) signals.emplace(pipe_fds[1]);
    // Declared after the signal catcher, so at the end of this block the reader is joined before
    // the old handlers return.
    std::jthread reader([this, fd = pipe_fds[0]] { readInput(fd); });

    std::deque<Msg> local;
    WindowSizeMsg size;
    if (windowSize(opts_.Output, size)) local.push_back(size);
    if (Cmd init = model_->Init()) local.push_back(init());

    // The first frame comes after the start-up messages, so it is already
    // laid out for a size.
    bool quit = false;
    bool dirty = true;
    Instant next_frame;
    while (!quit) {
      if (local.empty()) {
        // next_frame starts as the zero instant, which orders below every set instant, so the
        // first frame is drawn at once.
        if (dirty && Instant::Now() >= next_frame) {
          render(false);
          dirty = false;
          next_frame = Instant::Now().Add(opts_.FrameInterval);
        }
        // While a change waits to be drawn, wait for messages only until
        // its frame is due.
        local = take(dirty ? next_frame : Instant());
        if (local.empty()) {
          // An empty take with the context ended means Kill, the parent's end, or the end of
          // Send's wait; otherwise the frame deadline passed and the loop goes round to draw.
          if (ctx_.Done()) break;
          continue;
        }
      }
      Msg msg = std::move(local.front());
      local.pop_front();
      handle(std::move(msg), quit, local);
      dirty = true;
      if (opts_.FrameInterval.count() <= 0) {
        render(false);
        dirty = false;
      }
    }
    // Senders give up from here on; the reader leaves its wait.
    cancel_();
    // The last change is drawn even when its frame was not due yet.
    if (dirty) render(true);
    (void)!::write(pipe_fds[1], "X", 1);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // Terminal modes are restored only after the reader has been joined and the handlers restored.
  modes.Leave();
  finish();
  return Error();
}

}  // namespace velkor::platform::tui
