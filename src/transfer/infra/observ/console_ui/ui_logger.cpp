/*
 * Links the logger chain to the dashboard's terminal loop. The first Append starts the program's
 * Run on its own thread, and each Append sends its event into the loop as a message. Stop quits
 * the loop and waits for it, once, and only if a loop was started. The destructor kills and joins
 * whatever is still running. The factories build the program and the model together and hand back
 * both, so Stop can read the shared model after the loop has ended.
 */
#include "transfer/infra/observ/console_ui/ui_logger.hpp"

#include <cerrno>

#include "platform/os/file.hpp"
#include "transfer/infra/observ/console_ui/view/styles.hpp"

namespace velkor::console_ui {

namespace tui = platform::tui;

UiLogger::UiLogger(std::shared_ptr<tui::Program> program, std::shared_ptr<consoleModel> model)
    : program_(std::move(program)), model_(std::move(model)) {}

UiLogger::~UiLogger() {
  // Kill comes before join, because the thread only returns once Run has ended.
  if (program_) program_->Kill();
  if (loop_.joinable()) loop_.join();
}

Error UiLogger::Append(const std::string& run_id, const ports::Payload& payload) {
  if (!program_) return Error();
  std::call_once(startOnce_, [this] {
    // Lets Stop skip Quit and Wait when no event ever started the loop.
    started_.store(true);
    loop_ = std::jthread([program = program_] { (void)program->Run(); });
  });
  // The payload is copied: the loop reads it after this call has returned.
  (void)program_->Send(uiEventMsg{run_id, payload});
  return Error();
}

void UiLogger::Stop() {
  if (!program_) return;
  std::call_once(stopOnce_, [this] {
    // A run without events never started a loop, so there is nothing to quit or wait for.
    if (!started_.load()) return;
    (void)program_->Quit();
    program_->Wait();
    if (!view::TestModeFromEnv()) return;
    // The loop has ended, so the model is this task's to read.
    const std::string bar = model_->views.status.Render();
    (void)platform::os::WriteAll(STDOUT_FILENO, bar);
  });
}

std::pair<std::shared_ptr<tui::Program>, std::shared_ptr<consoleModel>> NewUiProgram(
    int parallel, const Context& ctx, std::string_view lang, std::string_view sync_tag) {
  return NewUiProgram(parallel, ctx, lang, sync_tag, STDIN_FILENO, STDOUT_FILENO);
}

std::pair<std::shared_ptr<tui::Program>, std::shared_ptr<consoleModel>> NewUiProgram(
    int /*parallel*/, const Context& ctx, std::string_view lang, std::string_view sync_tag,
    int input, int output) {
  // The language picks the pane strings; the model keeps the default system clock.
  auto model = newConsoleModel(lang, sync_tag);
  tui::ProgramOptions opts;
  opts.Ctx = ctx;
  // Test mode draws on the normal screen so a harness can capture the output.
  opts.AltScreen = !view::TestModeFromEnv();
  opts.Input = input;
  opts.Output = output;
  return {std::make_shared<tui::Program>(model, opts), model};
}

std::shared_ptr<UiLogger> NewUiLogger(std::shared_ptr<tui::Program> program,
                                      std::shared_ptr<consoleModel> model) {
  return std::make_shared<UiLogger>(std::move(program), std::move(model));
}

}  // namespace velkor::console_ui
