/*
 * Flush sizes each column from every row except that row's last cell, in code points plus padding,
 * and then writes each row with its cells padded to those widths.
 */
#include "cmd/tab_writer.hpp"

#include <algorithm>

namespace velkor::cmd {

namespace {

// Counts bytes that are not UTF-8 continuation bytes, so the two-byte "é" counts as one.
size_t codePoints(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

Error tabWriter::Flush() {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    // The last cell of a row is not part of a column.
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], codePoints(row[i]) + padding_);
    }
  }
  for (const auto& row : rows_) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // With padding 2 and column cells "ab" and "x", the width is 4 and "x" gets three blanks.
      if (i + 1 < row.size()) line.append(widths[i] - codePoints(row[i]), ' ');
    }
    out_ << line << '\n';
  }
  rows_.clear();
  out_.flush();
  if (!out_) return Error::New("write table: output stream failed");
  return {};
}

}  // namespace velkor::cmd
