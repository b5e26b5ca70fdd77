// Helpers shared by the planner's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/io.hpp"
#include "support/fakes.hpp"
#include "transfer/domain/service/planner/planner.hpp"
#include "transfer/domain/value/compare_policy.hpp"

namespace velkor::planner::testutil {

inline std::shared_ptr<value::PolicyComparatorImpl> Policy(
    const std::vector<std::string>& skip = {}, const std::string& policy = "size,etag") {
  // The skip list and policy string go to the comparator unchanged; a failed build fails the
  // calling test.
  auto p = value::NewPolicyComparator(policy, skip);
  EXPECT_TRUE(p.has_value());
  return *p;
}

// A listed header; the fake source fills size, MD5 and ETag from the content.
inline ports::ObjectHeader Header(const std::string& key, int64_t mtime_sec = 1'600'000'000,
                                  const std::string& version_id = "") {
  ports::ObjectHeader h;
  h.Key = key;
  h.ModTime = Instant::FromUnix(mtime_sec);
  h.VersionID = version_id;
  // Listed headers are marked as the latest version of their key.
  h.IsLatest = true;
  return h;
}

inline ports::ObjectHeader Marker(const std::string& key, int64_t mtime_sec,
                                  const std::string& version_id) {
  // A delete marker is a normal header with the marker flag set.
  ports::ObjectHeader h = Header(key, mtime_sec, version_id);
  h.IsDeleteMarker = true;
  return h;
}

// Stores `content` at the destination as a new version of `key`.
inline void PutAtDestination(testing::FakeSink& sink, const std::string& key,
                             const std::string& content) {
  StringReader r(content);
  auto put =
      sink.Put(Context::Background(), key, r, static_cast<int64_t>(content.size()), {}, {}, true);
  // An ASSERT in a void helper only returns from the helper, so the calling test keeps running
  // after it.
  ASSERT_TRUE(put.has_value());
}

// NewPlanner copies the shared pointers, so objects added to source after a planner is built are
// still listed, but a test that replaces sink afterwards must also set the planner's Sink.
struct Fixture {
  std::shared_ptr<testing::FakeSource> source = std::make_shared<testing::FakeSource>();
  std::shared_ptr<testing::FakeSink> sink = std::make_shared<testing::FakeSink>();

  Planner NewPlanner(const std::vector<std::string>& skip = {}) const {
    Planner p;
    p.Source = source;
    p.Sink = sink;
    p.Policy = Policy(skip);
    // Unsupported keys are skipped by default; tests that want them to fail set the action
    // themselves.
    p.UnsupportedKeyAction = "skip";
    return p;
  }
};

struct PlanOutcome {
  std::vector<model::Task> tasks;
  Error err;
  int parallelism = 0;
};

// Runs a whole pass, draining the tasks as the recorder would.
inline PlanOutcome RunPlan(const Planner& planner, const Context& ctx = Context::Background()) {
  PlanOutcome out;
  auto run = planner.Plan(ctx, "run-1");
  out.parallelism = run->Parallelism();
  while (auto batch = run->Tasks().Recv()) {
    for (auto& t : *batch) out.tasks.push_back(std::move(t));
  }
  run->Wait();
  if (auto err = run->Errors().TryRecv()) out.err = *err;
  EXPECT_TRUE(run->Errors().Closed());
  return out;
}

}  // namespace velkor::planner::testutil
