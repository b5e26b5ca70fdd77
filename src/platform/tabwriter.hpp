// TabWriter: aligns tab-separated cells into columns for report tables.
//
// Text is buffered until Flush. A cell is text ended by a tab; the text after
// the last tab of a line is not a cell of any column and is never padded.
// Consecutive lines that have a cell in column i form a column block: every
// cell of the block is padded with blanks to the block's widest cell plus
// `padding`, and at least to `minwidth`. Widths count UTF-8 characters (an
// invalid byte counts as one). `tabwidth` is kept for the padding character
// '\t', which this writer does not offer; cells are always padded with blanks.
//
// Ownership: the writer borrows the stream, which must outlive it.
// Thread-safety: none.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velkor::platform {

class TabWriter {
 public:
  TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding);

  void Write(std::string_view text);
  // Writes the buffered lines aligned; fails when the stream does.
  Error Flush();

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  using Line = std::vector<Cell>;

  void format(size_t line0, size_t line1);
  void writeLines(size_t line0, size_t line1);

  std::ostream& out_;
  size_t minwidth_;
  size_t padding_;
  std::vector<Line> lines_;  // the last line is the one being written
  std::string cell_;         // the unfinished cell of the last line
  bool line_ended_ = false;  // whether the last buffered line ended with "\n"
  std::vector<size_t> widths_;
};

}  // namespace velkor::platform
