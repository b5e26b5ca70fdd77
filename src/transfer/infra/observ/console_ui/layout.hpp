// The dashboard's layout: the six panes and how a window's size is shared
// between them.
//
// Thread-safety: none; lives inside the dashboard's loop.
#pragma once

#include <string>
#include <string_view>

#include "platform/time.hpp"
#include "transfer/infra/observ/console_ui/view/panes.hpp"
#include "translations/language.hpp"

namespace velkor::console_ui {

struct uiLayout {
  view::HeaderView header;
  view::SpeedView speed;
  view::StatsView stats;
  view::UploadView upload;
  view::GeneralView general;
  view::StatusView status;

  // Sizes the panes for a window of `w` columns and `h` rows; a size below
  // 1 changes nothing.
  void resize(int w, int h);
  // Header, speed and statistics side by side, uploads, log, status bar.
  std::string View();
};

// `clock` stands for "now" in the panes (speed buckets, upload lines, ETA).
uiLayout newUILayout(const translations::ConsoleStrings& texts, std::string_view sync_tag,
                     Clock clock = SystemClock());

}  // namespace velkor::console_ui
