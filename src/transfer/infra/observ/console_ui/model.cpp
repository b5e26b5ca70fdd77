/*
 * Runs the dashboard as a model of the terminal loop. The constructor builds the pane layout and
 * an event handler that works on it. Update sends each message down one branch chosen by its type:
 * events go to the handler with their run id, "q" and "ctrl+c" quit, and window sizes are stored
 * and passed to the layout. In test mode, Init can feed in a first window size. newConsoleModel
 * picks the language's strings before it builds the model.
 */
#include "transfer/infra/observ/console_ui/model.hpp"

#include <charconv>
#include <cstdlib>

#include "transfer/infra/observ/console_ui/view/styles.hpp"

namespace velkor::console_ui {

namespace {

namespace tui = platform::tui;

// A decimal from the environment; 0 when unset or unreadable.
int envInt(const char* name) {
  // Only a string that parses whole counts: "120" gives 120, while "120x", "" or an unset name
  // give 0.
  const char* v = std::getenv(name);
  if (v == nullptr) return 0;
  const std::string_view s(v);
  int out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() ? out : 0;
}

}  // namespace

// The layout has to exist before the handler, because the handler is built on it; this order holds
// because views is declared before handler.
consoleModel::consoleModel(const translations::ConsoleStrings& texts, std::string_view sync_tag,
                           Clock clock)
    : views(newUILayout(texts, sync_tag, clock)), handler(views, texts, clock) {}

tui::Cmd consoleModel::Init() {
  if (!view::TestModeFromEnv()) return nullptr;
  const int w = envInt("COLUMNS");
  const int h = envInt("LINES");
  if (w <= 0 || h <= 0) return nullptr;
  // The size comes in as an ordinary message, so Update applies it just as it would a real
  // terminal resize.
  return [w, h] { return tui::Msg(tui::WindowSizeMsg{w, h}); };
}

tui::Cmd consoleModel::Update(const tui::Msg& msg) {
  // The pointer form of any_cast returns null on a type mismatch, so a message of any other type
  // falls through and Update returns nullptr.
  if (const auto* event = std::any_cast<uiEventMsg>(&msg)) {
    handler.handle(event->runID, event->payload);
  } else if (const auto* key = std::any_cast<tui::KeyMsg>(&msg)) {
    if (key->Name == "q" || key->Name == "ctrl+c") return tui::Quit();
  } else if (const auto* size = std::any_cast<tui::WindowSizeMsg>(&msg)) {
    width = size->Width;
    height = size->Height;
    views.resize(width, height);
  }
  return nullptr;
}

std::shared_ptr<consoleModel> newConsoleModel(std::string_view lang, std::string_view sync_tag,
                                              Clock clock) {
  return std::make_shared<consoleModel>(translations::ResolveConsole(lang), sync_tag,
                                        std::move(clock));
}

}  // namespace velkor::console_ui
