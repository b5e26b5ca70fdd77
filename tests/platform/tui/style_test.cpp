/*
 * Tests text measurement and layout. StringWidth counts terminal columns, skipping escape codes
 * and combining marks and taking the widest line. Truncate cuts by columns, and CutBytes and
 * LastBytes by bytes, without splitting a character. Style builds padded, bordered and coloured
 * blocks, Join pads blocks into rectangles, and Sparkline scales bars to its largest value. The
 * fixture saves the process-wide colour switch, turns it off and restores it after each test.
 */
#include "platform/tui/style.hpp"

#include <gtest/gtest.h>

#include "platform/tui/sparkline.hpp"

namespace velkor::platform::tui {
namespace {

// Colours off unless a test turns them on; restored afterwards.
class TuiStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ColorEnabled();
    SetColorEnabled(false);
  }
  void TearDown() override { SetColorEnabled(saved_); }
  bool saved_ = false;
};

TEST_F(TuiStyleTest, WidthCountsTerminalColumns) {
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"abc", 3},       {"Статус", 6}, {"日本", 4}, {"\x1b[1;38;5;2mab\x1b[0m", 2},
      {"a\nlonger", 6}, {"⠋ ✓ ✗", 5},  {"", 0},     {"e\xcc\x81", 1},  // e + combining acute
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.width) << c.text;
}

TEST_F(TuiStyleTest, CutsKeepWholeCharacters) {
  // 日 takes two columns, so a limit of 2 keeps only "a"; escape codes take none and stay around
  // the kept text.
  EXPECT_EQ(Truncate("a日b", 2), "a");
  EXPECT_EQ(Truncate("a日b", 3), "a日");
  EXPECT_EQ(Truncate("\x1b[1mabc\x1b[0m", 2), "\x1b[1mab\x1b[0m");
  // ж is two bytes, so "a" plus ж needs 3. A 2-byte cut stops after "a", and the 2-byte tail holds
  // only "b".
  EXPECT_EQ(CutBytes("aжb", 2), "a");
  EXPECT_EQ(CutBytes("aжb", 3), "aж");
  EXPECT_EQ(LastBytes("aжb", 2), "b");
  EXPECT_EQ(LastBytes("aжb", 3), "жb");
  EXPECT_EQ(LastBytes("ab", 5), "ab");
}

TEST_F(TuiStyleTest, FixedSizeFramedBlock) {
  // Width 4 cuts "cdefgh" to "cdef", and Height 3 adds a blank third row inside the border.
  const std::string box = Style().RoundedBorder(63).Width(4).Height(3).Render("ab\ncdefgh");
  EXPECT_EQ(box,
            "╭────╮\n"
            "│ab  │\n"
            "│cdef│\n"
            "│    │\n"
            "╰────╯");
  // Lines beyond the height are dropped; no width pads to the widest line.
  EXPECT_EQ(Style().Height(1).Render("ab\ncdefgh"), "ab    ");
  EXPECT_EQ(Style().Render("ab\nc"), "ab\nc ");
}

TEST_F(TuiStyleTest, ColoursWrapEveryLineAndSurviveNestedStyles) {
  SetColorEnabled(true);
  const std::string inner = Style().Foreground(51).Render("x");
  EXPECT_EQ(inner, "\x1b[38;5;51mx\x1b[0m");
  // After the inner reset the outer codes are written again, so "y" keeps the outer style.
  EXPECT_EQ(Style().Bold().Faint().Foreground(15).Background(240).Render(inner + "y\nz"),
            "\x1b[1;2;38;5;15;48;5;240m\x1b[38;5;51mx\x1b[0m\x1b[1;2;38;5;15;48;5;240my\x1b[0m\n"
            "\x1b[1;2;38;5;15;48;5;240mz \x1b[0m");
  EXPECT_EQ(Style().RoundedBorder(63).Render("a"),
            "\x1b[38;5;63m╭─╮\x1b[0m\n\x1b[38;5;63m│\x1b[0ma\x1b[38;5;63m│\x1b[0m\n"
            "\x1b[38;5;63m╰─╯\x1b[0m");
  SetColorEnabled(false);
  EXPECT_EQ(Style().Bold().Foreground(2).Render("a"), "a");
}

TEST_F(TuiStyleTest, JoinsPadBlocksToRectangles) {
  // "xy" and "日" are both two columns wide, so each row below the first gets four spaces after its
  // letter.
  EXPECT_EQ(JoinHorizontal({"a\nb\nc", "xy", "日"}), "axy日\nb    \nc    ");
  EXPECT_EQ(JoinVertical({"abc", "d\ne"}), "abc\nd  \ne  ");
  EXPECT_EQ(JoinHorizontal({}), "");
}

TEST(TuiSparklineTest, ScalesToLargestValueAndKeepsTheLatest) {
  Sparkline one_row(4, 1);
  // Values 0, 4 and 8 scaled by 8 give an empty, a half and a full bar; the fourth column has no
  // value yet.
  for (double v : {0.0, 4.0, 8.0}) one_row.Push(v);
  EXPECT_EQ(one_row.View(), " ▄█ ");

  Sparkline two_rows(3, 2);
  for (double v : {8.0, 2.0, 4.0, -1.0}) two_rows.Push(v);  // the first falls off
  // Of 2, 4 and -1 the largest is 4: it fills both rows, 2 fills one row, and -1 draws nothing.
  EXPECT_EQ(two_rows.View(),
            " █ \n"
            "██ ");

  Sparkline flat(2, 1);
  flat.Push(0);
  flat.Push(std::numeric_limits<double>::infinity());
  EXPECT_EQ(flat.View(), "  ");
}

}  // namespace
}  // namespace velkor::platform::tui
