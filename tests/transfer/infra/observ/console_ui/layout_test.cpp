/*
 * Checks how uiLayout divides a terminal window between its panes and that View fills the window
 * exactly. Sizes gathers each pane's inner width and height, with a PrintTo so gtest shows
 * failures readably. The first test runs resize over a table of window sizes, then shows that a
 * zero width or height leaves the sizes unchanged. The second renders one frame without colour and
 * checks every line's width and where the pane titles fall.
 */
#include "transfer/infra/observ/console_ui/layout.hpp"

#include <gtest/gtest.h>

#include "platform/tui/style.hpp"

namespace velkor::console_ui {
namespace {

struct Sizes {
  int speed_w, stats_w, top_h, upload_w, upload_h, general_h;
  friend bool operator==(const Sizes&, const Sizes&) = default;
};

Sizes Of(const uiLayout& l) {
  return {l.speed.width,  l.stats.width,   l.speed.height,
          l.upload.width, l.upload.height, l.general.height};
}

// gtest finds this PrintTo through argument-dependent lookup and uses it in failure messages.
void PrintTo(const Sizes& s, std::ostream* os) {
  *os << s.speed_w << "," << s.stats_w << "," << s.top_h << "," << s.upload_w << "," << s.upload_h
      << "," << s.general_h;
}

TEST(DashboardLayoutTest, WindowSizeIsSharedBetweenThePanes) {
  // Each case gives the window size and the inner sizes expected after resize; the upload pane is
  // always two columns narrower than the window.
  struct Case {
    int w, h;
    Sizes want;  // inside sizes
  } cases[] = {
      {120, 40, {50, 32, 6, 118, 18, 8}},
      {139, 40, {69, 32, 6, 137, 18, 8}},   // side panes stay 34 wide below 140
      {140, 40, {68, 33, 6, 138, 18, 8}},   // from 140 on a quarter each
      {120, 53, {50, 32, 6, 118, 28, 11}},  // top rows: at least 8
      {120, 54, {50, 32, 7, 118, 28, 11}},  // 54 / 6 = 9
      {60, 20, {32, 32, 6, 58, 3, 3}},      // speed at least 34 wide
  };
  for (const auto& c : cases) {
    uiLayout l = newUILayout(translations::EnUS().Console, "S3 -> FS");
    l.resize(c.w, c.h);
    EXPECT_EQ(Of(l), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(l.header.width, c.w);
    EXPECT_EQ(l.status.width, c.w);
  }

  // Resizes with a zero width or height are ignored, so the layout keeps its 120 by 40 sizes.
  uiLayout l = newUILayout(translations::EnUS().Console, "");
  l.resize(120, 40);
  l.resize(0, 30);
  l.resize(100, 0);
  EXPECT_EQ(Of(l), (Sizes{50, 32, 6, 118, 18, 8}));
}

TEST(DashboardLayoutTest, ViewFillsTheWindowExactly) {
  // Colour is switched off so widths count only visible text, and it is restored right after
  // rendering so later tests see the old setting.
  const bool colour = platform::tui::ColorEnabled();
  platform::tui::SetColorEnabled(false);
  uiLayout l = newUILayout(translations::EnUS().Console, "S3 -> FS");
  l.resize(120, 40);
  l.general.Append("(r1) type=plan_started");
  const std::string screen = l.View();
  platform::tui::SetColorEnabled(colour);

  std::vector<std::string> lines;
  size_t start = 0;
  // The text after the last newline becomes the 40th line, so 40 lines means the frame ends
  // without a trailing newline.
  for (size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(screen.substr(start, nl - start));
  }
  lines.push_back(screen.substr(start));
  ASSERT_EQ(lines.size(), 40u);
  for (const std::string& line : lines) EXPECT_EQ(platform::tui::StringWidth(line), 120) << line;
  EXPECT_TRUE(lines[0].starts_with(" VELKOR SYNC "));
  EXPECT_TRUE(lines[1].starts_with("╭")) << lines[1];  // speed and statistics side by side
  EXPECT_NE(lines[2].find("│Network Speed"), std::string::npos);
  EXPECT_NE(lines[2].find("│Sync Status"), std::string::npos);
  EXPECT_NE(lines[10].find("│Sync Progress"), std::string::npos);
  EXPECT_NE(lines[30].find("│General Log"), std::string::npos);
  EXPECT_NE(lines[31].find("(r1) type=plan_started"), std::string::npos);
  EXPECT_TRUE(lines[39].starts_with(" STATUS:  IDLE  RunID: "));
}

}  // namespace
}  // namespace velkor::console_ui
