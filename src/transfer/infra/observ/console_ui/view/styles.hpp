// The dashboard's theme: the named styles its panes draw with.
//
// Thread-safety: built once before main and only read afterwards.
#pragma once

#include "platform/tui/style.hpp"

namespace velkor::view {

using platform::tui::Style;

struct themeStyles {
  Style Box;
  Style Title;
  Style HeaderBar;
  Style HeaderVersion;
  Style HeaderSyncTag;
  Style StatusBar;
  Style Spinner;
  Style Checkmark;
  Style ErrorCross;
  Style FileName;
  Style EmptyState;
  Style ProgressFilled;
  Style ProgressEmpty;
  Style ProgressBracket;
  Style StatsLabel;
  Style StatsCompleted;
  Style StatsFailed;
  Style StatsETA;
  Style StatusBarHeader;
  Style StatusBarStatusPlanning;
  Style StatusBarStatusRunning;
  Style StatusBarStatusGeneral;
};

themeStyles newStyles();
extern const themeStyles styles;

// VELKOR_UI_TEST is exactly "1": the dashboard runs for a test harness.
bool TestModeFromEnv();
// Test mode as it was when the program started; the upload spinner stands
// still in it, so frames are the same from one run to the next.
extern bool uiTestMode;

}  // namespace velkor::view
