/*
 * Checks Resolve against a table of sync situations and checks the text String gives each Mode.
 * Each row pairs an input with the Mode and run id Resolve should pick. The row fills ResolveInput
 * positionally, so the brace lists must follow that struct's field order. The row named "no
 * earlier run" leaves every field at its default.
 */
#include "transfer/domain/service/syncmode/syncmode.hpp"

#include <gtest/gtest.h>

namespace velkor::syncmode {
namespace {

using model::kRunCompleted;
using model::kRunFailed;
using model::kRunPlanned;
using model::kRunRunning;

// One row of the decision table; name is streamed with each failure so the failing row can be
// found.
struct Case {
  const char* name;
  ResolveInput in;
  Mode mode;
  std::string run_id;
};

TEST(ResolveTest, DecisionTable) {
  // The rows show three rules. An explicit id keeps its own run id even when the store does not
  // know it. A latest run that failed with nothing to resume falls back to an older completed run.
  // If no run completed, the result is a fresh start with an empty id.
  const Case cases[] = {
      // An explicit id decides alone, whatever newer runs of the pair exist.
      {"explicit completed",
       {"run-a", true, kRunCompleted, false, true, "run-newer", kRunRunning, true, true, "run-c"},
       Mode::kIncremental,
       "run-a"},
      {"explicit failed with failed rows",
       {"run-a", true, kRunFailed, true, true, "run-newer", kRunCompleted, false, true, "run-c"},
       Mode::kResume,
       "run-a"},
      {"explicit running with pending rows",
       {"run-a", true, kRunRunning, true, false, "", {}, false, false, ""},
       Mode::kResume,
       "run-a"},
      {"explicit failed with nothing to resume",
       {"run-a", true, kRunFailed, false, true, "run-b", kRunCompleted, false, true, "run-b"},
       Mode::kFromScratch,
       "run-a"},
      {"explicit planned counts as not completed",
       {"run-a", true, kRunPlanned, false, false, "", {}, false, false, ""},
       Mode::kFromScratch,
       "run-a"},
      {"explicit unknown to the store",
       {"run-x", false, {}, false, true, "run-b", kRunCompleted, false, true, "run-b"},
       Mode::kFromScratch,
       "run-x"},
      // Without an id the newest run of the pair decides.
      {"latest completed",
       {"", false, {}, false, true, "run-b", kRunCompleted, false, true, "run-b"},
       Mode::kIncremental,
       "run-b"},
      {"latest running with pending rows",
       {"", false, {}, false, true, "run-b", kRunRunning, true, true, "run-a"},
       Mode::kResume,
       "run-b"},
      {"latest failed with nothing to resume, an older one completed",
       {"", false, {}, false, true, "run-b", kRunFailed, false, true, "run-a"},
       Mode::kIncremental,
       "run-a"},
      {"latest failed with nothing to resume, none completed",
       {"", false, {}, false, true, "run-b", kRunFailed, false, false, ""},
       Mode::kFromScratch,
       ""},
      {"no earlier run", {}, Mode::kFromScratch, ""},
  };
  for (const Case& c : cases) {
    // Mode and run id are checked separately, so a row can fail on either one alone.
    Resolution got = Resolve(c.in);
    EXPECT_EQ(got.Mode, c.mode) << c.name;
    EXPECT_EQ(got.RunID, c.run_id) << c.name;
  }
}

TEST(ResolveTest, ModeNames) {
  EXPECT_EQ(String(Mode::kFromScratch), "from-scratch");
  EXPECT_EQ(String(Mode::kIncremental), "incremental");
  EXPECT_EQ(String(Mode::kResume), "resume");
  // A value outside the three named modes maps to "unknown" rather than failing.
  EXPECT_EQ(String(static_cast<Mode>(7)), "unknown");
}

}  // namespace
}  // namespace velkor::syncmode
