// An elastic tab writer for the command line's tables: rows of cells are
// collected, then written with every column but the last padded with blanks
// to its widest cell plus the padding. Widths count code points, not bytes.
//
// Borrows the stream, which must outlive the writer. Not thread-safe.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velkor::cmd {

class tabWriter {
 public:
  tabWriter(std::ostream& out, size_t padding) : out_(out), padding_(padding) {}

  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // Writes the collected rows and forgets them; fails when the stream does.
  Error Flush();

 private:
  std::ostream& out_;
  size_t padding_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace velkor::cmd
