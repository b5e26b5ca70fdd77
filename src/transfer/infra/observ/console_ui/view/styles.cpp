/*
 * Builds the dashboard's theme once, as a constant at namespace scope, and reads the test-mode
 * switch from the environment. uiTestMode is captured during static initialisation. Later changes
 * to VELKOR_UI_TEST therefore reach TestModeFromEnv, which reads the variable again on each call,
 * but not uiTestMode.
 */
#include "transfer/infra/observ/console_ui/view/styles.hpp"

#include <cstdlib>
#include <string_view>

namespace velkor::view {

themeStyles newStyles() {
  themeStyles s;
  s.Box = Style().RoundedBorder(63);
  s.Title = Style().Foreground(51).Bold();
  s.HeaderBar = Style().Background(63).Foreground(15).Bold();
  s.HeaderVersion = Style().Background(240).Foreground(15).Bold();
  s.HeaderSyncTag = Style().Background(33).Foreground(15).Bold();
  s.StatusBar = Style().Foreground(15).Background(240);
  s.Spinner = Style().Foreground(51);
  s.Checkmark = Style().Foreground(2).Bold();
  s.ErrorCross = Style().Foreground(1).Bold();
  s.FileName = Style().Foreground(15);
  s.EmptyState = Style().Foreground(240).Faint();
  s.ProgressFilled = Style().Foreground(2);
  s.ProgressEmpty = Style().Foreground(240);
  s.ProgressBracket = Style().Foreground(51);
  s.StatsLabel = Style().Foreground(51);
  s.StatsCompleted = Style().Foreground(2).Bold();
  s.StatsFailed = Style().Foreground(1).Bold();
  s.StatsETA = Style().Foreground(11).Bold();
  s.StatusBarHeader = Style().Foreground(15).Background(1);
  s.StatusBarStatusPlanning = Style().Foreground(15).Background(63);
  s.StatusBarStatusRunning = Style().Foreground(15).Background(2);
  s.StatusBarStatusGeneral = Style().Foreground(1).Background(51);
  return s;
}

const themeStyles styles = newStyles();

bool TestModeFromEnv() {
  const char* v = std::getenv("VELKOR_UI_TEST");
  // Only exactly "1" counts; "true", "01" or an unset variable mean normal mode.
  return v != nullptr && std::string_view(v) == "1";
}

bool uiTestMode = TestModeFromEnv();

}  // namespace velkor::view
