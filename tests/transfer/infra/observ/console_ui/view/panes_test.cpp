/*
 * Checks the dashboard panes by rendering them as plain text and comparing whole lines or
 * searching for pieces of them. The fixture turns colour off and supplies a clock that only moves
 * when a test assigns to now_. Each test builds one pane, calls SetSize, and feeds it data through
 * its own methods. It then checks Render output and, where the pane offers them, accessors such as
 * buckets(), lines() and eta(). The last test switches colour back on to see the escape codes.
 * TearDown restores the saved colour and test-mode flags so other tests see them unchanged.
 */
#include "transfer/infra/observ/console_ui/view/panes.hpp"

#include <gtest/gtest.h>

#include "platform/tui/style.hpp"
#include "transfer/infra/observ/console_ui/view/styles.hpp"
#include "translations/language.hpp"

namespace velkor::view {
namespace {

using platform::tui::StringWidth;

// Splits on '\n' and keeps the piece after the last newline, even when it is empty, so a block of
// N rows with no trailing newline gives exactly N entries.
std::vector<std::string> Lines(const std::string& block) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = block.find('\n', start);
    out.push_back(block.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Plain text and a clock that moves only when told.
class DashboardPanesTest : public ::testing::Test {
 protected:
  // Colour off keeps rendered text free of escape codes so lines compare byte for byte. uiTestMode
  // is cleared so the spinner advances unless a test sets it.
  void SetUp() override {
    saved_colour_ = platform::tui::ColorEnabled();
    platform::tui::SetColorEnabled(false);
    saved_test_mode_ = uiTestMode;
    uiTestMode = false;
  }
  void TearDown() override {
    platform::tui::SetColorEnabled(saved_colour_);
    uiTestMode = saved_test_mode_;
  }

  Instant now_ = Instant::FromUnix(1'000'000'001);  // 1 s into a 5-second interval
  // The lambda reads now_ at call time, so advancing now_ moves every pane built with clock_.
  Clock clock_ = [this] { return now_; };
  const translations::ConsoleStrings en_ = translations::EnUS().Console;
  const translations::ConsoleStrings ua_ = translations::Ukrainian().Console;
  bool saved_colour_ = false;
  bool saved_test_mode_ = false;
};

TEST_F(DashboardPanesTest, SizesAndSharedDrawing) {
  BaseView v;
  // Sizes below the minimum are raised to 8 by 3. With the third argument true, two columns and
  // two rows go to the frame, so 50 x 10 leaves 48 x 8.
  v.SetSize(2, 1, false);
  EXPECT_EQ(std::make_pair(v.width, v.height), std::make_pair(8, 3));
  v.SetSize(50, 10, true);
  EXPECT_EQ(std::make_pair(v.width, v.height), std::make_pair(48, 8));

  struct Case {
    double speed;
    std::string text;
  } speeds[] = {{0, "0.0 Bps"},           {1023, "1023.0 Bps"},  {1024, "1.0 KBps"},
                {1048575, "1024.0 KBps"}, {1048576, "1.0 MBps"}, {5.5 * 1048576, "5.5 MBps"}};
  // Units step by 1024 with one decimal: 1048575 / 1024 = 1023.999 rounds to "1024.0 KBps" and
  // stays in KB, while 1048576 is the first value shown in MB.
  for (const auto& c : speeds) EXPECT_EQ(formatSpeed(c.speed), c.text);

  struct Bar {
    int part, total, width;
    std::string text;
  } bars[] = {{0, 0, 20, ""},
              {5, 20, 20, "[*****---------------]"},
              {30, 20, 20, "[********************]"},
              {-3, 20, 4, "[----]"},
              {1, 3, 2, "[*---]"}};
  // A total of 0 draws no bar, and parts are held between 0 and total. At least 4 cells are drawn,
  // so part 1 of 3 at width 2 fills 1 of 4 cells.
  for (const auto& b : bars) EXPECT_EQ(renderProgress(b.part, b.total, b.width), b.text);
}

TEST_F(DashboardPanesTest, HeaderGivesWayToTagAndVersion) {
  struct Case {
    int width;
    std::string expected;
  } cases[] = {
      {40, " VELKOR SYNC         S3 -> FS  V: 0.5.1 "},
      {31, " VELKOR...  S3 -> FS  V: 0.5.1 "},  // room 10: title cut to 7 bytes and "..."
      {20, "  S3 -> FS  V: 0.5.1"},             // no room: title left out, line cut to 20
  };
  for (const auto& c : cases) {
    // The version text is trimmed of its space and newline before it is shown after "V: ".
    HeaderView h(en_.HeaderTitle, " 0.5.1\n", "S3 -> FS");
    h.SetSize(c.width, 3, false);
    EXPECT_EQ(h.Render(), c.expected) << c.width;
    EXPECT_EQ(StringWidth(h.Render()), c.width);
  }
  // An unsized header renders 80 columns.
  HeaderView unsized(en_.HeaderTitle, "", "");
  EXPECT_EQ(StringWidth(unsized.Render()), 80);
  EXPECT_TRUE(unsized.Render().starts_with(" VELKOR SYNC "));
}

TEST_F(DashboardPanesTest, SpeedBucketsAndSparkline) {
  SpeedView speed(en_.Speed, clock_, 3);
  speed.SetSize(20, 8, true);  // inside 18 x 6: title, Max, 3 chart rows, Min
  EXPECT_NE(speed.Render().find("│waiting for sample│"), std::string::npos);  // cut to the pane

  // Zero and negative byte counts are dropped without making a bucket.
  speed.Add(0);
  speed.Add(-5);
  EXPECT_TRUE(speed.buckets().empty());
  speed.Add(1024);
  now_ = now_.Add(std::chrono::seconds(1));
  // The duration runs from the start of the 5-second interval to the latest sample, so samples at
  // 1 s and 2 s give 2.0 s.
  speed.Add(3072);  // same interval: 4096 bytes over 2 s
  ASSERT_EQ(speed.buckets().size(), 1u);
  EXPECT_EQ(speed.buckets()[0].bytes, 4096);
  EXPECT_DOUBLE_EQ(speed.buckets()[0].duration, 2.0);

  now_ = now_.Add(std::chrono::seconds(5));  // next interval, 2 s in
  speed.Add(1024);
  const std::vector<std::string> lines = Lines(speed.Render());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "│Network Speed     │");
  EXPECT_EQ(lines[2], "│Max: 2.0 KBps     │");
  EXPECT_EQ(lines[6], "│Min: 512.0 Bps    │");
  // The larger bucket, 4096 / 2 s = 2048 Bps, fills all 3 rows. The second, 1024 / 2 s = 512 Bps,
  // is a quarter: 0.75 of the bottom row, drawn as the 6/8 block.
  EXPECT_EQ(lines[5], "│█▆                │");  // bottom chart row: both buckets, then zeros

  // Each step starts a new interval and so a new bucket. With room for 3, the older ones are
  // dropped.
  for (int i = 0; i < 4; ++i) {
    now_ = now_.Add(std::chrono::seconds(5));
    speed.Add(1);
  }
  EXPECT_EQ(speed.buckets().size(), 3u);  // only the latest buckets stay
}

TEST_F(DashboardPanesTest, StatisticsLinesAndEstimate) {
  StatsView stats(en_.Stats, clock_);
  stats.SetSize(34, 10, true);
  StatsState s;
  s.Completed = 3;
  s.Failed = 1;
  stats.SetState(s);
  std::vector<std::string> lines = Lines(stats.Render());
  EXPECT_EQ(lines[1], "│Sync Status                     │");
  EXPECT_EQ(lines[2], "│Completed: 3                    │");
  EXPECT_EQ(lines[3], "│Failed: 1                       │");
  EXPECT_EQ(lines[4], "│                                │");  // no bytes, no estimate yet

  s.TotalBytes = 4096;
  s.DoneBytes = 1024;
  // 1024 bytes in 15 s is 1024/15 B/s. The 3072 bytes left take 3072 / (1024/15) = 45 s.
  s.StartedAt = now_.Add(-std::chrono::seconds(15));  // 1 KB in 15 s: 45 s left
  s.ReadRetries = 2;
  s.PartialHistoryKeys = 4;
  stats.SetState(s);
  EXPECT_EQ(stats.eta(), std::chrono::seconds(45));
  // Verify mode changes the title only; the counters and lines stay the same.
  stats.SetVerifyMode();
  lines = Lines(stats.Render());
  EXPECT_EQ(lines[1], "│Verify Status                   │");
  EXPECT_EQ(lines[4], "│Bytes: 1.0 KB / 4.0 KB          │");
  EXPECT_EQ(lines[5], "│ETA: 45s                        │");
  EXPECT_EQ(lines[6], "│Read retries: 2                 │");
  EXPECT_EQ(lines[7], "│Partial History: 4              │");

  // 3072 / (1024/125) = 375 s, shown as 6m15s.
  s.StartedAt = now_.Add(-std::chrono::seconds(125));
  stats.SetState(s);
  EXPECT_NE(stats.Render().find("ETA: 6m15s"), std::string::npos);
  s.DoneBytes = s.TotalBytes;  // finished: no estimate
  stats.SetState(s);
  EXPECT_EQ(stats.eta(), Duration(0));

  // Ukrainian has no partial-history text: the line never shows.
  StatsView ua(ua_.Stats, clock_);
  ua.SetSize(40, 10, true);
  ua.SetState(s);
  lines = Lines(ua.Render());
  // Padding counts characters, not bytes: 18 Cyrillic-and-ASCII characters plus 20 spaces fill the
  // 38-column inside.
  EXPECT_EQ(lines[5], "│Повтори читання: 2" + std::string(20, ' ') + "│");
  EXPECT_EQ(lines[6], "│" + std::string(38, ' ') + "│");
  EXPECT_NE(ua.Render().find("Завершено: 3"), std::string::npos);

  // Value texts are cut to the room after the label.
  StatsView narrow(en_.Stats, clock_);
  // "Completed: " is 11 bytes of the 12-column inside, so 12345 is cut to "1".
  narrow.SetSize(14, 6, true);  // inside 12: "Completed: " leaves 1 byte
  s.Completed = 12345;
  narrow.SetState(s);
  EXPECT_EQ(Lines(narrow.Render())[2], "│Completed: 1│");
}

TEST_F(DashboardPanesTest, UploadLinesMarksAndTrimming) {
  UploadView up(en_.Upload, clock_, 3);
  up.SetSize(52, 6, true);  // inside 50 x 4: title and the newest 3 lines; room 25
  EXPECT_NE(up.Render().find("no uploads yet"), std::string::npos);

  // An empty key and a multipart upload with 0 total parts both leave the list empty.
  up.UploadSingle("", true);
  up.UploadMultipart("m", 0, 1);  // no counts: ignored
  EXPECT_TRUE(up.lines().empty());

  up.UploadSingle("a.txt", false);
  now_ = now_.Add(std::chrono::seconds(1));
  // The arguments read as 4 parts with 1 done, so the bar fills 5 of 20 cells. Lines keep the
  // order of their clock times.
  up.UploadMultipart("big.bin", 4, 1);
  now_ = now_.Add(std::chrono::seconds(1));
  up.UploadError("bad");
  std::vector<std::string> lines = Lines(up.Render());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "│⠹ a.txt                                           │");
  EXPECT_EQ(lines[3], "│⠹ big.bin [*****---------------]                  │");
  EXPECT_EQ(lines[4], "│✗ bad                                             │");
  // Each Render call moves the spinner one frame while uiTestMode is off.
  EXPECT_NE(Lines(up.Render())[2].find("⠸"), std::string::npos);  // the spinner moves per frame

  // Once all 4 of 4 parts are done, the line is marked finished and drawn with ✓ and a full bar.
  up.UploadMultipart("big.bin", 4, 4);
  up.UploadSingle("a.txt", true);
  EXPECT_TRUE(up.lines().at("big.bin").isFinished);
  now_ = now_.Add(std::chrono::seconds(1));
  up.UploadSingle("new", false);  // a fourth line pushes out the oldest, finished or not
  EXPECT_EQ(up.lines().count("a.txt"), 0u);
  lines = Lines(up.Render());
  EXPECT_TRUE(lines[2].starts_with("│✓ big.bin [********************]")) << lines[2];

  // Inside width 27 leaves room 2: only the marks show.
  UploadView narrow(en_.Upload, clock_);
  narrow.SetSize(29, 5, true);
  narrow.UploadError("some/key");
  // A room of 2 leaves space for the mark and its space only, so the key text is cut away
  // entirely.
  EXPECT_EQ(Lines(narrow.Render())[2], "│✗                          │");

  // Long labels keep their end.
  UploadView wide(en_.Upload, clock_);
  wide.SetSize(47, 5, true);  // inside 45: room 20
  const std::string label = "0123456789012345678901234567890123456789";
  wide.UploadSingle(label, true);
  // The room of 20 takes "..." plus the last 17 characters, label.substr(23), so the end of a long
  // key stays visible.
  EXPECT_NE(wide.Render().find("✓ ..." + label.substr(23) + " "), std::string::npos);
}

TEST_F(DashboardPanesTest, UploadSpinnerStandsStillInTestMode) {
  // In test mode the spinner stays on its first frame, so repeated renders give the same text.
  uiTestMode = true;
  UploadView up(en_.Upload, clock_);
  up.SetSize(40, 5, true);
  up.UploadSingle("k", false);
  EXPECT_NE(up.Render().find("⠋ k"), std::string::npos);
  EXPECT_NE(up.Render().find("⠋ k"), std::string::npos);
}

TEST_F(DashboardPanesTest, GeneralLogKeepsTheLatestLines) {
  GeneralView log(en_.GeneralTitle);
  for (int i = 0; i < 3; ++i) log.Append("early " + std::to_string(i));  // no height: all kept
  EXPECT_EQ(log.lines().size(), 3u);
  // An inside height of 5 leaves a title row and 4 log rows, and lines beyond that many are
  // dropped from the front.
  log.SetSize(12, 7, true);  // inside 10 x 5: keeps and shows 4
  // A line of only whitespace is not kept.
  log.Append("  \t ");
  for (int i = 0; i < 5; ++i) log.Append("line " + std::to_string(i));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
  log.Append("журнал: довгий рядок");
  const std::vector<std::string> lines = Lines(log.Render());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "│General Lo│");
  // Each Cyrillic letter is 2 bytes, so 5 letters fill the 10-byte limit, and the row is padded
  // with 5 spaces to 10 columns.
  EXPECT_EQ(lines[5], "│журна     │");  // 10 bytes, whole characters only
}

TEST_F(DashboardPanesTest, StatusBarInBothLanguages) {
  StatusView bar(en_.StatusBar);
  bar.SetSize(40, 3, false);
  bar.status = "running";
  bar.runID = "run-1";
  // Status words are mapped to display words: "running" shows as SYNCING and an empty status as
  // IDLE.
  EXPECT_EQ(bar.Render(), " STATUS:  SYNCING  RunID:  run-1        ");
  bar.status = "";
  EXPECT_TRUE(bar.Render().starts_with(" STATUS:  IDLE  RunID: "));

  StatusView ua(ua_.StatusBar);
  ua.SetSize(60, 3, false);
  ua.status = "verifying";
  ua.runID = "r";
  EXPECT_TRUE(ua.Render().starts_with(" СТАТУС:  ПЕРЕВІРКА  RunID:  r "));
  EXPECT_EQ(StringWidth(ua.Render()), 60);

  platform::tui::SetColorEnabled(true);
  bar.status = "planning";
  // With colour on, the status word is wrapped in an escape sequence that sets its foreground and
  // background.
  EXPECT_NE(bar.Render().find("\x1b[38;5;15;48;5;63m PLANNING "), std::string::npos);
}

}  // namespace
}  // namespace velkor::view
