// Small integer helpers.
#pragma once

namespace velkor::math {

constexpr int MinInt(int a, int b) { return a < b ? a : b; }
constexpr int MaxInt(int a, int b) { return a > b ? a : b; }

}  // namespace velkor::math
