/*
 * Keeps a rolling window of at most width values and draws them as bars of eighth-block glyphs.
 * Push trims the window from the front. View works out the scale again on every call, so a new
 * largest value rescales every column, and a window holding only zeros draws blank.
 */
#include "platform/tui/sparkline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace velkor::platform::tui {

namespace {

constexpr std::array<std::string_view, 9> kBars = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

Sparkline::Sparkline(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {}

void Sparkline::Push(double value) {
  if (!std::isfinite(value) || value < 0) value = 0;
  values_.push_back(value);
  while (values_.size() > static_cast<size_t>(width_)) values_.pop_front();
}

std::string Sparkline::View() const {
  double max = 0;
  for (double v : values_) max = std::max(max, v);
  // Each column's height in eighths of a row.
  std::vector<int> eighths;
  for (double v : values_) {
    eighths.push_back(max > 0 ? static_cast<int>(std::lround(v / max * height_ * 8)) : 0);
  }
  std::string out;
  for (int row = 0; row < height_; ++row) {
    if (row > 0) out.push_back('\n');
    // The number of eighths that rows below this one already show. With height 2, max 4 and value
    // 3: lround(3/4*16) is 12, the bottom row clamps to 8 (full block), and the top row gets 12-8,
    // which is 4 (half block).
    const int floor = (height_ - 1 - row) * 8;
    for (int col = 0; col < width_; ++col) {
      const int e = col < static_cast<int>(eighths.size()) ? eighths[col] : 0;
      out += kBars[static_cast<size_t>(std::clamp(e - floor, 0, 8))];
    }
  }
  return out;
}

}  // namespace velkor::platform::tui
