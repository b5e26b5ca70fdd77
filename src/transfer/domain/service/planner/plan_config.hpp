// The shape of one planning pass, derived from the planner's settings.
#pragma once

namespace velkor::planner {

struct planConfig {
  int planParallel = 1;  // effective number of classifiers
  bool isVersioned = false;
  bool isAsOf = false;
};

}  // namespace velkor::planner
