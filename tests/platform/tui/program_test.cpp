/*
 * Tests the TUI Program's message loop. RecordingModel logs a label for each message it is handed,
 * under a mutex with a condition variable so test threads can wait for a count, and returns Quit
 * on "key:q" or "stop". The tests feed the loop through Send from other threads and end it with a
 * stop message, Quit, context cancellation, Kill or SIGTERM. They then check the order of labels
 * and that late senders get false. On a pseudo terminal they check that raw mode and the alternate
 * screen are entered and undone.
 */
#include "platform/tui/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace velkor::platform::tui {
namespace {

struct TextMsg {
  std::string Text;
};

// Records what the loop hands it; quits on the key "q" or the text "stop".
class RecordingModel : public Model {
 public:
  // A tty of -1 skips the terminal-mode check in Update.
  explicit RecordingModel(int tty = -1) : tty_(tty) {}

  // Init's command yields a TextMsg, so "init" is the first label in the pipe-based tests; in the
  // pseudo-terminal test the window size precedes it.
  Cmd Init() override {
    return [] { return Msg(TextMsg{"init"}); };
  }
  Cmd Update(const Msg& msg) override {
    std::string seen = "?";
    if (const auto* t = std::any_cast<TextMsg>(&msg)) seen = t->Text;
    if (const auto* k = std::any_cast<KeyMsg>(&msg)) {
      seen = "key:" + k->Name;
      struct termios mode {};
      // Runs on the loop thread while a key is handled, so ICANON cleared here means the loop had
      // the terminal in raw mode.
      if (tty_ >= 0 && ::tcgetattr(tty_, &mode) == 0) raw_while_running_ = !(mode.c_lflag & ICANON);
    }
    if (const auto* s = std::any_cast<WindowSizeMsg>(&msg)) {
      seen = "size:" + std::to_string(s->Width) + "x" + std::to_string(s->Height);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(seen);
    }
    cv_.notify_all();
    if (seen == "key:q" || seen == "stop") return tui::Quit();
    return nullptr;
  }
  std::string View() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The frame text carries the label count, so "frame 5" can only be drawn after five messages.
    return "frame " + std::to_string(seen_.size()) + "\nsecond line";
  }

  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  void WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return seen_.size() >= n; });
  }
  // Written on the loop thread without the mutex and read only after that thread is joined.
  bool raw_while_running_ = false;

 private:
  int tty_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A pipe whose read end stands in for a non-terminal input and whose write
// end swallows frames.
struct Pipes {
  Pipes() {
    if (::pipe2(in, O_CLOEXEC) != 0 || (null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
      std::abort();
    }
  }
  ~Pipes() {
    ::close(in[0]);
    ::close(in[1]);
    ::close(null_fd);
  }
  int in[2];
  int null_fd;
};

// Options for a loop with no terminal: input from the pipe, frames to /dev/null, no signal
// handlers and no delay between frames.
ProgramOptions Plain(const Pipes& p, Context ctx = Context::Background()) {
  ProgramOptions o;
  o.Ctx = ctx;
  o.Input = p.in[0];
  o.Output = p.null_fd;
  o.CatchSignals = false;
  o.FrameInterval = Duration(0);
  return o;
}

TEST(TuiProgramTest, InjectedMessagesReachTheModelInOrderUntilQuit) {
  Pipes pipes;
  auto model = std::make_shared<RecordingModel>();
  Program program(model, Plain(pipes));
  Error run_err = Error::New("not run");
  // Starting from an error lets EXPECT_FALSE below prove that Run returned no error.
  std::thread loop([&] { run_err = program.Run(); });
  EXPECT_TRUE(program.Send(TextMsg{"a"}));
  EXPECT_TRUE(program.Send(WindowSizeMsg{80, 24}));
  EXPECT_TRUE(program.Send(TextMsg{"stop"}));
  program.Wait();
  loop.join();
  EXPECT_FALSE(run_err);
  EXPECT_EQ(model->Seen(), (std::vector<std::string>{"init", "a", "size:80x24", "stop"}));
  // The loop has ended: senders give up at once instead of waiting.
  EXPECT_FALSE(program.Send(TextMsg{"late"}));
  EXPECT_FALSE(program.Quit());
}

TEST(TuiProgramTest, ManySendersEachWaitForTheLoopAndAllArrive) {
  Pipes pipes;
  auto model = std::make_shared<RecordingModel>();
  ProgramOptions opts = Plain(pipes);
  opts.FrameInterval = std::chrono::milliseconds(5);  // drawn in batches
  Program program(model, opts);
  std::thread loop([&] { (void)program.Run(); });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(program.Send(TextMsg{"x"}));
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_TRUE(program.Quit());
  program.Wait();
  loop.join();
  // 4 threads × 50 messages plus init gives 201 labels; none may be lost while frames are batched
  // every 5 ms.
  EXPECT_EQ(model->Seen().size(), 201u);  // init + 200
}

TEST(TuiProgramTest, EndOfContextOrKillEndsTheLoopAndReleasesSenders) {
  Pipes pipes;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto model = std::make_shared<RecordingModel>();
  Program program(model, Plain(pipes, ctx));
  std::thread loop([&] { (void)program.Run(); });
  // Waiting for the init label makes sure the loop is running before the context is cancelled.
  model->WaitFor(1);
  cancel();
  program.Wait();
  loop.join();
  EXPECT_FALSE(program.Send(TextMsg{"late"}));

  // A killed program never starts its loop, and a waiting sender is let go.
  Program killed(std::make_shared<RecordingModel>(), Plain(pipes));
  // Send blocks on a program whose loop never ran, until Kill lets it return false. Run after Kill
  // returns no error.
  std::thread sender([&] { EXPECT_FALSE(killed.Send(TextMsg{"x"})); });
  killed.Kill();
  sender.join();
  EXPECT_FALSE(killed.Run());
  killed.Wait();
}

TEST(TuiProgramTest, PseudoTerminalRawModeAltScreenKeysAndRestore) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  struct termios before {};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);

  // Drains the terminal's output so frames never block the loop.
  std::string screen;
  // Keeps reading until read on the master returns no data or fails, after the slave is closed
  // below.
  std::thread drain([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) screen.append(buf, static_cast<size_t>(n));
  });

  auto model = std::make_shared<RecordingModel>(slave);
  ProgramOptions opts;
  opts.Input = slave;
  opts.Output = slave;
  opts.AltScreen = true;
  opts.CatchSignals = false;
  opts.FrameInterval = Duration(0);
  Program program(model, opts);
  std::thread loop([&] { EXPECT_FALSE(program.Run()); });
  model->WaitFor(2);  // size and init: the terminal is set up
  // Five bytes: 'x', the three-byte up-arrow sequence and 'q', which ends the loop.
  ASSERT_EQ(::write(master, "x\x1b[Aq", 5), 5);
  program.Wait();
  loop.join();

  EXPECT_EQ(model->Seen(),
            (std::vector<std::string>{"size:100x30", "init", "key:x", "key:up", "key:q"}));
  EXPECT_TRUE(model->raw_while_running_);
  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  // Run must put the local and input mode flags back as openpty left them.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  ::close(slave);
  drain.join();
  ::close(master);
  // The alternate-screen enter sequence must come before the fifth frame, and the leave sequence
  // after it.
  const size_t enter = screen.find("\x1b[?1049h");
  const size_t frame = screen.find("frame 5");
  const size_t leave = screen.find("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos) << screen;
  ASSERT_NE(frame, std::string::npos) << screen;
  ASSERT_NE(leave, std::string::npos) << screen;
  EXPECT_LT(enter, frame);
  EXPECT_LT(frame, leave);
}

TEST(TuiProgramTest, InterruptSignalEndsOnlyTheLoopAndRestoresTheHandler) {
  Pipes pipes;
  auto model = std::make_shared<RecordingModel>();
  ProgramOptions opts = Plain(pipes);
  opts.CatchSignals = true;
  Program program(model, opts);
  std::thread loop([&] { (void)program.Run(); });
  model->WaitFor(1);
  // SIGTERM goes to the whole process; with CatchSignals the loop's handler takes it, so the test
  // process survives.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  program.Wait();
  loop.join();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // The signal ends the loop without reaching the model, and the handler is SIG_DFL again
  // afterwards.
  EXPECT_EQ(model->Seen(), std::vector<std::string>{"init"});
}

TEST(TuiKeysTest, BytesBecomeKeyNames) {
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"qQ", {"q", "Q"}},
      {"\x03", {"ctrl+c"}},
      {"\r\t\x7f", {"enter", "tab", "backspace"}},
      {"\x1b", {"esc"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1b[1;5Aж", {"unknown", "ж"}},
  };
  // A CSI sequence with parameters becomes one "unknown" key, and the two-byte 'ж' becomes one
  // key.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const KeyMsg& k : ParseKeys(c.bytes)) got.push_back(k.Name);
    EXPECT_EQ(got, c.names) << c.bytes;
  }
}

}  // namespace
}  // namespace velkor::platform::tui
