/*
 * Tests the column aligner. Render writes text through a TabWriter with padding 2 and checks that
 * Flush, which returns true on a stream error, reports none. Each column is as wide as its widest
 * cell plus padding, counted in characters, and the last cell of a line is not padded.
 */
#include "platform/tabwriter.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velkor::platform {
namespace {

std::string Render(const std::string& text, int minwidth = 0, int padding = 2) {
  std::ostringstream out;
  TabWriter w(out, minwidth, 2, padding);
  w.Write(text);
  EXPECT_FALSE(w.Flush());
  return out.str();
}

TEST(TabWriterTest, AlignsColumnsAndLeavesTheLastCellUnpadded) {
  // In the first case, column 0's widest cell "ccc" gives 3 + 2 = 5 columns and column 1's "bb"
  // gives 4, hence "a    bb  c". A minwidth of 6 lifts "a" plus padding from 3 to six columns.
  struct Case {
    const char* name;
    std::string in;
    int minwidth;
    std::string want;
  } cases[] = {
      {"widest cell plus padding", "a\tbb\tc\nccc\td\te\n", 0, "a    bb  c\nccc  d   e\n"},
      {"characters, not bytes", "ключ\tx\nk\ty\n", 0, "ключ  x\nk     y\n"},
      {"minimum width", "a\tb\n", 6, "a     b\n"},
      {"empty cells pad too", "\tx\nabc\ty\n", 0, "     x\nabc  y\n"},
      {"no trailing line end", "a\tb\nccc\td", 0, "a    b\nccc  d"},
      {"trailing tab makes a padded cell", "a\t\nbbb\t\n", 0, "a    \nbbb  \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.in, c.minwidth), c.want) << c.name;
}

TEST(TabWriterTest, ALineWithoutTheColumnEndsItsBlock) {
  // The middle line has no cell in column 0, so the lines around it align
  // on their own.
  EXPECT_EQ(Render("aaaaaa\tx\nplain\nb\ty\n"), "aaaaaa  x\nplain\nb  y\n");
  // Column 1 exists only in the first two lines.
  EXPECT_EQ(Render("a\tb\tc\na\tbbbb\tc\na\td\n"), "a  b     c\na  bbbb  c\na  d\n");
}

TEST(TabWriterTest, FlushEmptiesTheBufferAndReportsStreamErrors) {
  std::ostringstream out;
  TabWriter w(out, 0, 2, 2);
  w.Write("long cell\tx\n");
  ASSERT_FALSE(w.Flush());
  w.Write("a\t");
  w.Write("b\n");
  // Text written after a Flush forms a new block, so "a" is padded to 3 and not to the width of
  // "long cell".
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out.str(), "long cell  x\na  b\n");

  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  TabWriter broken(bad, 0, 2, 2);
  broken.Write("a\tb\n");
  EXPECT_TRUE(broken.Flush());
}

}  // namespace
}  // namespace velkor::platform
