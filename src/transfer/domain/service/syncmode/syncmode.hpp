// Run-mode resolution for --incremental: given what the state store knows
// about the requested run id and about earlier runs of the same source and
// destination, decide whether the run starts afresh, continues incrementally
// or resumes, and under which run id. A pure function of its input.
#pragma once

#include <string>

#include "transfer/domain/model/status.hpp"

namespace velkor::syncmode {

enum class Mode : int {
  kFromScratch = 0,  // plan the run afresh
  kIncremental = 1,  // plan a new job; the run's earlier rows are the baseline
  kResume = 2,       // do not plan; transfer the run's unfinished rows
};

// "from-scratch", "incremental", "resume"; any other value "unknown".
std::string String(Mode m);

// The facts gathered from the state store.
struct ResolveInput {
  std::string ExplicitRunID;  // given by the user; empty when none was given
  bool ExplicitFound = false;
  model::RunStatus ExplicitStatus;
  bool ExplicitResumable = false;  // has rows "pending", "running" or "failed"
  bool LatestFound = false;        // a run of exactly this source and destination
  std::string LatestRunID;
  model::RunStatus LatestStatus;
  bool LatestResumable = false;
  bool CompletedFound = false;  // a completed run of this source and destination
  std::string CompletedRunID;
};

struct Resolution {
  syncmode::Mode Mode = Mode::kFromScratch;
  // Empty only for a fresh run without an explicit id; the caller makes one.
  std::string RunID;
};

Resolution Resolve(const ResolveInput& in);

}  // namespace velkor::syncmode
