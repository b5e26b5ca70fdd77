// The dashboard's Logger: the last member of the logger chain in --ui mode.
// Every event is handed, unbuffered, to the dashboard's loop, which starts
// with the first event; once the loop has ended (the user quit, a signal,
// Stop) events are dropped and the run goes on.
//
// With VELKOR_UI_TEST=1 the dashboard draws on the normal screen, takes its
// size from COLUMNS and LINES, and Stop prints the final status bar to
// standard output for a test harness.
//
// Thread-safety: Append and Stop may be called from any task; Append holds
// no lock, each caller waits until the loop has taken its event.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/context.hpp"
#include "platform/tui/program.hpp"
#include "transfer/infra/observ/console_ui/model.hpp"
#include "transfer/infra/observ/logger.hpp"

namespace velkor::console_ui {

class UiLogger : public observ::Logger {
 public:
  UiLogger(std::shared_ptr<platform::tui::Program> program, std::shared_ptr<consoleModel> model);
  // Ends a loop that Stop did not end, and joins it.
  ~UiLogger() override;

  // Never fails.
  Error Append(const std::string& run_id, const ports::Payload& payload) override;
  bool IsNoop() const override { return false; }
  // Quits the loop, once, if it was started, and waits until the terminal is
  // restored. The composition root's console stop.
  void Stop();

 private:
  std::shared_ptr<platform::tui::Program> program_;
  std::shared_ptr<consoleModel> model_;
  std::once_flag startOnce_;
  std::once_flag stopOnce_;
  std::atomic<bool> started_{false};
  std::jthread loop_;
};

// The dashboard program and its model; nothing is started yet. `parallel`
// is accepted for the caller's convenience and not used. The sync tag
// ("S3 -> FS") is shown in the header. Outside test mode the program draws
// on the alternate screen. The program runs on standard input and output;
// the overload takes other descriptors (a pseudo-terminal in tests).
std::pair<std::shared_ptr<platform::tui::Program>, std::shared_ptr<consoleModel>> NewUiProgram(
    int parallel, const Context& ctx, std::string_view lang, std::string_view sync_tag);
std::pair<std::shared_ptr<platform::tui::Program>, std::shared_ptr<consoleModel>> NewUiProgram(
    int parallel, const Context& ctx, std::string_view lang, std::string_view sync_tag, int input,
    int output);

std::shared_ptr<UiLogger> NewUiLogger(std::shared_ptr<platform::tui::Program> program,
                                      std::shared_ptr<consoleModel> model);

}  // namespace velkor::console_ui
