// The full-screen program loop: a model receives messages (keys, window
// sizes, and whatever other tasks send it) through Update, and its View is
// drawn on the terminal after them.
//
// Run owns the terminal while it runs: raw mode on the input when it is a
// terminal (so ctrl+c arrives as a key), the alternate screen when asked,
// and SIGINT, SIGTERM and SIGWINCH. An interrupt or termination signal ends
// the loop; once it has ended the previous handlers are back, so a second
// signal takes its usual course. Everything is restored before Run returns.
//
// Send hands a message to the loop without a buffer: it waits until the loop
// has taken the message, or gives up once the program's context has ended
// (the loop quit, was killed, or the parent context ended).
//
// Thread-safety: Send, Quit, Kill and Wait may be called from any task; Run
// is called once, from one task. The model is touched only by the loop.
#pragma once

#include <unistd.h>

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor::platform::tui {

using Msg = std::any;
// A command yields one message; it runs on the loop's task, so it must not
// block. A null command does nothing.
using Cmd = std::function<Msg()>;

// A key press. Name is the character typed ("q", "Q", "ж"), or "ctrl+a" to
// "ctrl+z", "enter", "tab", "esc", "backspace", "up", "down", "left",
// "right", or "unknown" for another escape sequence.
struct KeyMsg {
  std::string Name;
};
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};
// Ends the loop; the model never sees it.
struct QuitMsg {};

// The command that ends the loop.
Cmd Quit();

class Model {
 public:
  virtual ~Model() = default;
  // The command to run when the loop starts, or null.
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() = 0;
};

struct ProgramOptions {
  Context Ctx = Context::Background();
  bool AltScreen = false;
  int Input = STDIN_FILENO;
  int Output = STDOUT_FILENO;
  bool CatchSignals = true;
  // Redraws come at most this often; messages arriving in between are
  // drawn together. 0 draws after every message.
  Duration FrameInterval = std::chrono::milliseconds(16);
};

class Program {
 public:
  Program(std::shared_ptr<Model> model, ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the loop until a quit, a signal, Kill or the end of the context.
  // Returns an error only when the terminal could not be set up.
  Error Run();
  // Hands `msg` to the loop; false when it was not delivered.
  bool Send(Msg msg);
  // Sends QuitMsg.
  bool Quit();
  // Ends the loop without a message.
  void Kill();
  // Blocks until Run has returned.
  void Wait();

 private:
  // Takes every message handed over so far, waiting for one until `until`
  // (zero: no limit) or the end of the context; empty when none came.
  std::deque<Msg> take(Instant until);
  void handle(Msg msg, bool& quit, std::deque<Msg>& local);
  void render(bool final_frame);
  void readInput(int wake_fd);
  void finish();

  std::shared_ptr<Model> model_;
  ProgramOptions opts_;
  Context ctx_;
  CancelFunc cancel_;

  // Messages handed over by Send that the loop has not taken yet. The loop
  // takes them all at once, which lets their senders go together.
  struct pending {
    uint64_t ticket;
    Msg msg;
  };
  std::mutex box_mu_;
  std::condition_variable_any arrived_cv_;
  std::condition_variable_any taken_cv_;
  std::deque<pending> pending_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;

  int width_ = 0;
  int height_ = 0;
  std::string last_frame_;
  int last_lines_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The key messages in `bytes` read from a terminal in raw mode.
std::vector<KeyMsg> ParseKeys(std::string_view bytes);

}  // namespace velkor::platform::tui
