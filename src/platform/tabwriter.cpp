/*
 * Buffers text as lines of cells split at tabs and newlines, recording each cell's width in code
 * points, and writes nothing until Flush. format aligns one column at a time. A run of consecutive
 * lines that all have a cell in the current column followed by another cell forms a block. Its
 * width is the widest such cell plus padding, and never less than minwidth. The block is then
 * processed recursively for the next column, with widths_ acting as a stack of the widths of the
 * enclosing blocks. The tabwidth argument is ignored.
 */
#include "platform/tabwriter.hpp"

#include <algorithm>

#include "platform/strings.hpp"

namespace velkor::platform {

namespace {

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    // Invalid bytes each count as one character, so "héllo" is 5 wide.
    i += len == 0 ? 1 : len;
  }
  return n;
}

}  // namespace

TabWriter::TabWriter(std::ostream& out, int minwidth, int /*tabwidth*/, int padding)
    : out_(out),
      minwidth_(static_cast<size_t>(std::max(minwidth, 0))),
      padding_(static_cast<size_t>(std::max(padding, 0))) {}

void TabWriter::Write(std::string_view text) {
  for (char c : text) {
    if (c != '\t' && c != '\n') {
      cell_ += c;
      continue;
    }
    // A new line is opened lazily on the first cell after a newline, so trailing newlines do not
    // leave an empty line.
    if (lines_.empty() || line_ended_) {
      lines_.emplace_back();
      line_ended_ = false;
    }
    size_t width = CharCount(cell_);
    lines_.back().push_back(Cell{std::move(cell_), width});
    cell_.clear();
    if (c == '\n') line_ended_ = true;
  }
}

Error TabWriter::Flush() {
  // Text after the last line end is a line of its own, written without one.
  if (!cell_.empty() || (!lines_.empty() && !line_ended_)) {
    if (lines_.empty() || line_ended_) lines_.emplace_back();
    size_t width = CharCount(cell_);
    lines_.back().push_back(Cell{std::move(cell_), width});
    cell_.clear();
    line_ended_ = false;
  } else {
    // Ensures that a final line ending in a newline keeps that newline on output.
    line_ended_ = true;
  }
  format(0, lines_.size());
  lines_.clear();
  // Resets all state, so the writer can be reused for a new table.
  widths_.clear();
  line_ended_ = false;
  out_.flush();
  // Reports failure from the stream state after flushing.
  if (!out_) return Error::New("write table: stream error");
  return {};
}

// Columns are aligned per block of consecutive lines that share the column,
// so a short line in the middle starts new blocks below it.
void TabWriter::format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t self = line0; self < line1; ++self) {
    // Lines without a cell in this column followed by another cell are not aligned here.
    if (column + 1 >= lines_[self].size()) continue;
    // Lines before the block are written with the widths that enclosing blocks already set.
    writeLines(line0, self);
    line0 = self;
    size_t width = minwidth_;
    for (; self < line1; ++self) {
      const Line& line = lines_[self];
      if (column + 1 >= line.size()) break;
      // For cells "ab" and "abcd" with padding 1 and minwidth 0, the width is 5.
      width = std::max(width, line[column].width + padding_);
    }
    widths_.push_back(width);
    format(line0, self);
    widths_.pop_back();
    line0 = self;
  }
  writeLines(line0, line1);
}

void TabWriter::writeLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      out_ << line[j].text;
      // Cells beyond the stacked widths are written unpadded, and that includes each line's last
      // cell.
      if (j < widths_.size() && widths_[j] > line[j].width) {
        out_ << std::string(widths_[j] - line[j].width, ' ');
      }
    }
    // Every line gets a newline except the last, when the input did not end with one.
    if (i + 1 < lines_.size() || line_ended_) out_ << '\n';
  }
}

}  // namespace velkor::platform
