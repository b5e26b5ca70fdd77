// The in-memory store that engine tests run against must keep the store's
// contracts, or engine tests would pass against the wrong behaviour.
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace velkor::testing {
namespace {

TEST(FakeTaskRepositoryTest, KeepsTheStoreContracts) {
  FakeTaskRepository repo;
  ASSERT_FALSE(repo.Start("r", "src", "dst"));
  EXPECT_EQ(repo.AllocateJobNumber("r").value(), 1);
  EXPECT_EQ(repo.LatestJobNumber("r").value(), 1);

  auto put = [&](const char* key, const char* vid, int64_t mtime, model::TaskStatus st) {
    model::Fields f{{"mtime", mtime ? Instant::FromUnix(mtime) : Instant()}};
    ASSERT_FALSE(repo.UpdateObject("r", key, vid, st, f));
  };
  put("k", "v2", 20, model::kStatusPending);
  put("k", "v1", 10, model::kStatusFailed);
  put("k", "v0", 0, model::kStatusRunning);
  put("k", "v3", 30, model::kStatusCompleted);
  put("a.txt", "", 5, model::kStatusPending);

  // Unfinished versions of a key, oldest first, rows without time first.
  std::vector<std::string> order;
  std::optional<repositories::ResumeCursor> cursor;
  while (auto next = repo.NextResumeTask("r", "k", cursor).value()) {
    order.push_back(next->VersionID);
    cursor = repositories::ResumeCursor{next->ModTime, next->VersionID};
  }
  EXPECT_EQ(order, (std::vector<std::string>{"v0", "v1", "v2"}));

  std::vector<std::string> keys;
  ASSERT_FALSE(repo.ResumeTaskKeys("r", [&](const std::string& k) {
    keys.push_back(k);
    return Error();
  }));
  EXPECT_EQ(keys, (std::vector<std::string>{"a.txt", "k"}));
  EXPECT_TRUE(repo.GetRow("r", "a.txt", "null").has_value());  // empty id stored as "null"
  EXPECT_TRUE(repo.HasCaseConflict("r", "A.txt").value());
  EXPECT_FALSE(repo.HasCaseConflict("r", "a.txt").value());

  Error bad = repo.UpdateObject("r", "k", "v1", model::kStatusFailed, {{"key", std::string("x")}});
  EXPECT_EQ(bad.Text(), "disallowed column name in UpdateObject fields: \"key\"");
}

}  // namespace
}  // namespace velkor::testing
