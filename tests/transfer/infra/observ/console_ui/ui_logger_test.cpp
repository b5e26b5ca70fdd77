/*
 * Runs the dashboard program behind UiLogger on file descriptors instead of the process's
 * terminal. QuietTerminal supplies a pipe for input and a file for frames, and the last test uses
 * a pseudo-terminal. The tests check that test mode draws on the normal screen at the
 * environment's size and prints the last status bar on Stop. They also check that a logger without
 * events prints nothing and that a logger with null parts accepts calls. The last test checks that
 * after a quit key, events from workers are dropped while the run goes on.
 */
#include "transfer/infra/observ/console_ui/ui_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "platform/tui/style.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velkor::console_ui {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// Frames go to a file (or /dev/null); input is a pipe, so no keys arrive.
struct QuietTerminal {
  explicit QuietTerminal(const char* frames = "/dev/null") {
    // Nothing is ever written to in[1], so the program reads no keys from in[0].
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    out = ::open(frames, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) std::abort();
  }
  ~QuietTerminal() {
    ::close(in[0]);
    ::close(in[1]);
    ::close(out);
  }
  int in[2];
  int out;
};

TEST(DashboardUiLoggerTest, TestModeRunPrintsTheLastStatusBar) {
  ScopedEnv mode("VELKOR_UI_TEST", "1");
  ScopedEnv cols("COLUMNS", "100");
  ScopedEnv lines("LINES", "30");
  const bool colour = platform::tui::ColorEnabled();
  platform::tui::SetColorEnabled(false);
  testing::TempDir tmp;
  QuietTerminal term((tmp.path() / "frames").c_str());
  auto [program, model] =
      NewUiProgram(8, Context::Background(), "en-US", "S3 -> FS", term.in[0], term.out);
  auto logger = NewUiLogger(program, model);
  EXPECT_FALSE(logger->IsNoop());
  EXPECT_FALSE(logger->Append("run-7", json{{"type", "sync_started"}, {"runID", "run-7"}}));
  EXPECT_FALSE(logger->Append("run-7", json{{"type", "task_finished"}, {"key", "a"}}));
  EXPECT_FALSE(logger->Append("run-7", json{{"type", "sync_completed"}, {"runID", "run-7"}}));

  ::testing::internal::CaptureStdout();
  logger->Stop();
  logger->Stop();  // once only
  const std::string out = ::testing::internal::GetCapturedStdout();
  platform::tui::SetColorEnabled(colour);

  // Laid out for COLUMNS x LINES before any real size.
  EXPECT_EQ(model->width, 100);
  EXPECT_EQ(model->height, 30);
  // The normal screen, and the very first frame already 100 columns wide.
  const std::string frames = tmp.Read("frames");
  EXPECT_EQ(frames.find("\x1b[?1049h"), std::string::npos);
  ASSERT_TRUE(frames.starts_with("\x1b[?25l")) << frames;
  // The frame opens with the six-byte hide-cursor sequence, and the first line runs from there to
  // the first erase-to-end-of-line sequence.
  const std::string first_line = frames.substr(6, frames.find("\x1b[K") - 6);
  EXPECT_TRUE(first_line.starts_with(" VELKOR SYNC ")) << first_line;
  EXPECT_EQ(platform::tui::StringWidth(first_line), 100);
  // Stop prints the final status bar padded to the 100-column width: 30 characters of text plus 70
  // spaces.
  EXPECT_EQ(out, " STATUS:  IDLE  RunID:  run-7 " + std::string(70, ' '));
  EXPECT_EQ(model->handler.stats().Completed, 1);
  // After the loop has ended events are dropped without waiting.
  EXPECT_FALSE(logger->Append("run-7", json{{"type", "task_finished"}, {"key", "b"}}));
  EXPECT_EQ(model->handler.stats().Completed, 1);
}

TEST(DashboardUiLoggerTest, WithoutEventsNothingStartsOrPrints) {
  ScopedEnv mode("VELKOR_UI_TEST", "1");
  QuietTerminal term;
  // Stop on a program that never got an event prints nothing to standard output.
  auto [program, model] = NewUiProgram(1, Context::Background(), "", "", term.in[0], term.out);
  auto logger = NewUiLogger(program, model);
  ::testing::internal::CaptureStdout();
  logger->Stop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A logger built with a null program and model still takes Append, which returns false, and
  // Stop.
  UiLogger none(nullptr, nullptr);
  EXPECT_FALSE(none.Append("r", json{{"type", "plan_started"}}));
  none.Stop();
}

TEST(DashboardUiLoggerTest, QuitKeyEndsTheDashboardWhileTheRunGoesOn) {
  // Test mode is unset, so the program draws on the pty's alternate screen as on a real terminal.
  ScopedEnv mode("VELKOR_UI_TEST", std::nullopt);
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 120;
  ws.ws_row = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  std::string screen;
  // Collects everything the program writes to the pty until the slave side is closed and read
  // stops returning data.
  std::thread drain([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) screen.append(buf, static_cast<size_t>(n));
  });

  auto [program, model] = NewUiProgram(4, Context::Background(), "en-US", "S3 -> S3", slave, slave);
  auto logger = NewUiLogger(program, model);
  EXPECT_FALSE(logger->Append("r1", json{{"type", "plan_started"}, {"runID", "r1"}}));
  // Typing q on the master reaches the program as a key press, and Wait returns once the program's
  // loop has ended.
  ASSERT_EQ(::write(master, "q", 1), 1);
  program->Wait();
  // The user has quit: many more events from several workers never block.
  std::vector<std::thread> workers;
  // Four workers append 100 events each after the quit; the test finishes only if none of these
  // calls blocks.
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&logger] {
      for (int i = 0; i < 100; ++i) (void)logger->Append("r1", json{{"type", "task_started"}});
    });
  }
  for (auto& w : workers) w.join();
  logger->Stop();
  logger.reset();

  ::close(slave);
  // Closing the slave ends the drain thread's reads, so join can return.
  drain.join();
  ::close(master);
  // The screen shows the alternate screen entered, the planning status drawn and the alternate
  // screen left after the quit.
  EXPECT_NE(screen.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(screen.find("PLANNING"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace velkor::console_ui
