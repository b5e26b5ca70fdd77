// The dashboard as a model of the terminal layer's loop: events, keys and
// window sizes change it, and its view is the whole screen.
//
// Thread-safety: none; touched only by the loop (and read after it ended).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/time.hpp"
#include "platform/tui/program.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/infra/observ/console_ui/handler.hpp"
#include "transfer/infra/observ/console_ui/layout.hpp"

namespace velkor::console_ui {

// One event on its way into the loop.
struct uiEventMsg {
  std::string runID;
  ports::Payload payload;
};

class consoleModel : public platform::tui::Model {
 public:
  consoleModel(const translations::ConsoleStrings& texts, std::string_view sync_tag, Clock clock);
  consoleModel(const consoleModel&) = delete;
  consoleModel& operator=(const consoleModel&) = delete;

  // In test mode, a window size from COLUMNS and LINES when both are above 0.
  platform::tui::Cmd Init() override;
  // Events go to the handler; "q" and "ctrl+c" quit; sizes resize.
  platform::tui::Cmd Update(const platform::tui::Msg& msg) override;
  std::string View() override { return views.View(); }

  uiLayout views;
  eventHandler handler;
  int width = 0;
  int height = 0;
};

// The model for a language tag ("en-US", "ua-UA"; English otherwise).
std::shared_ptr<consoleModel> newConsoleModel(std::string_view lang, std::string_view sync_tag,
                                              Clock clock = SystemClock());

}  // namespace velkor::console_ui
