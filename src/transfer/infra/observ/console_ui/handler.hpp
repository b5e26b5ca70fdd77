// What each event of a run does to the dashboard: a line in the general log
// for most, the counters of the statistics pane, and the status bar, speed
// and uploads panes.
//
// Texts from the event (keys, version ids, run ids, values) lose their
// control characters before they reach a pane.
//
// Thread-safety: none; runs inside the dashboard's loop, one event at a time.
#pragma once

#include <string>

#include "platform/time.hpp"
#include "transfer/domain/ports/observability.hpp"
#include "transfer/infra/observ/console_ui/layout.hpp"
#include "translations/language.hpp"

namespace velkor::console_ui {

class eventHandler {
 public:
  // `layout` must outlive the handler.
  eventHandler(uiLayout& layout, translations::ConsoleStrings locale, Clock clock = SystemClock());

  void handle(const std::string& run_id, const ports::Payload& payload);
  const view::StatsState& stats() const { return stats_; }

 private:
  uiLayout& layout_;
  view::StatsState stats_;
  translations::ConsoleStrings locale_;
  Clock clock_;
};

// "(run id) key=value ..." with the keys in byte order and each value in
// its default form.
std::string formatEventLine(const std::string& run_id, const ports::Payload& payload);

}  // namespace velkor::console_ui
