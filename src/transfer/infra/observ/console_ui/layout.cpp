/*
 * Builds the dashboard's six panes with their texts and the shared clock, and arranges them.
 * resize divides a terminal of w×h cells among them; View stacks the header, the speed and stats
 * pair side by side, uploads, general log and status bar from top to bottom. resize must run
 * before View renders at a real size.
 */
#include "transfer/infra/observ/console_ui/layout.hpp"

#include "platform/strings.hpp"
#include "platform/tui/style.hpp"
#include "transfer/domain/math/math.hpp"
#include "version/version.hpp"

namespace velkor::console_ui {

using math::MaxInt;

uiLayout newUILayout(const translations::ConsoleStrings& texts, std::string_view sync_tag,
                     Clock clock) {
  return uiLayout{
      .header = view::HeaderView(texts.HeaderTitle, TrimSpace(version::rawVersion),
                                 std::string(sync_tag)),
      .speed = view::SpeedView(texts.Speed, clock, 200),
      .stats = view::StatsView(texts.Stats, clock),
      .upload = view::UploadView(texts.Upload, clock, 200),
      .general = view::GeneralView(texts.GeneralTitle, 100),
      .status = view::StatusView(texts.StatusBar),
  };
}

void uiLayout::resize(int w, int h) {
  // A zero or negative size is ignored, so the panes keep their last size.
  if (w < 1 || h < 1) return;
  // For example, at w=160 and h=48: the top row is max(48/6, 8) = 8 high, and uploads are
  // max(48−12−8−2, 3) = 26 high. The side panes are 160/4 = 40 wide and speed is max(160−80, 34) =
  // 80 wide.
  const int top_h = MaxInt(h / 6, 8);
  const int upload_h = MaxInt(h - h / 4 - top_h - 2, 3);
  // Below 140 columns the stats pane is fixed at 34 wide, and speed is never narrower than 34, so
  // the top row can be narrower or wider than w.
  const int side = w >= 140 ? w / 4 : 34;
  const int speed_w = MaxInt(w - 2 * side, 34);
  header.SetSize(MaxInt(w, 8), 3, false);
  speed.SetSize(speed_w, top_h, true);
  stats.SetSize(side, top_h, true);
  upload.SetSize(w, upload_h, true);
  general.SetSize(w, MaxInt(h / 4, 3), true);
  status.SetSize(MaxInt(w, 8), 3, false);
}

std::string uiLayout::View() {
  using platform::tui::JoinHorizontal;
  using platform::tui::JoinVertical;
  return JoinVertical({header.Render(), JoinHorizontal({speed.Render(), stats.Render()}),
                       upload.Render(), general.Render(), status.Render()});
}

}  // namespace velkor::console_ui
