// A sparkline: a bar chart of the latest values, one column per value,
// drawn with the eighth-block glyphs and scaled to its largest value.
//
// Thread-safety: none; a value owned by one task.
#pragma once

#include <deque>
#include <string>

namespace velkor::platform::tui {

class Sparkline {
 public:
  // At least one column and one row.
  Sparkline(int width, int height);

  // Adds a value at the right; the oldest falls off once the chart is full.
  // Negative and non-finite values count as 0.
  void Push(double value);
  // `height` lines of `width` columns, oldest value leftmost; columns
  // without a value are blank.
  std::string View() const;

 private:
  int width_;
  int height_;
  std::deque<double> values_;
};

}  // namespace velkor::platform::tui
