#include "transfer/domain/service/syncmode/syncmode.hpp"

namespace velkor::syncmode {

std::string String(Mode m) {
  switch (m) {
    case Mode::kFromScratch:
      return "from-scratch";
    case Mode::kIncremental:
      return "incremental";
    case Mode::kResume:
      return "resume";
  }
  return "unknown";
}

Resolution Resolve(const ResolveInput& in) {
  if (!in.ExplicitRunID.empty()) {
    if (in.ExplicitFound && in.ExplicitStatus == model::kRunCompleted) {
      return {Mode::kIncremental, in.ExplicitRunID};
    }
    if (in.ExplicitFound && in.ExplicitResumable) return {Mode::kResume, in.ExplicitRunID};
    return {Mode::kFromScratch, in.ExplicitRunID};
  }
  if (in.LatestFound) {
    if (in.LatestStatus == model::kRunCompleted) return {Mode::kIncremental, in.LatestRunID};
    if (in.LatestResumable) return {Mode::kResume, in.LatestRunID};
    // The newest run is unfinished with nothing left to resume (its planning
    // failed early, say): continue the newest completed one instead.
    if (in.CompletedFound) return {Mode::kIncremental, in.CompletedRunID};
  }
  return {Mode::kFromScratch, ""};
}

}  // namespace velkor::syncmode
