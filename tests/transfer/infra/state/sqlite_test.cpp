// The SQLite layer: time text, the pool's readers and the group-committing
// writer.
#include "transfer/infra/state/sqlite.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/temp_dir.hpp"
#include "transfer/infra/state/state_test_util.hpp"

namespace velkor::state::sqlite {
namespace {

using state::testing::RawSQL;
using state::testing::RawValue;
using velkor::testing::TempDir;

TEST(SqliteTimeTest, TextFormAndBack) {
  struct Case {
    Instant t;
    const char* text;
  };
  const Case cases[] = {
      {Instant::FromUnix(0), "1970-01-01 00:00:00+00:00"},
      {Instant::FromUnix(1'700'000'000, 500'000'000), "2023-11-14 22:13:20.5+00:00"},
      {Instant::FromUnix(1'700'000'000, 1), "2023-11-14 22:13:20.000000001+00:00"},
      {Instant::FromUnix(-86'400), "1969-12-31 00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTime(c.t), c.text);
    auto back = ParseTime(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // Other writers' forms.
  EXPECT_EQ(ParseTime("2023-11-14T22:13:20.5Z").value(),
            Instant::FromUnix(1'700'000'000, 500'000'000));
  EXPECT_EQ(ParseTime("2023-11-15 00:13:20+02:00").value(), Instant::FromUnix(1'700'000'000));
  EXPECT_TRUE(ParseTime("0001-01-01 00:00:00+00:00").value().IsZero());
  for (const char* bad : {"", "yesterday", "2023-11-14", "0100-01-01 00:00:00+00:00",
                          "9999-01-01 00:00:00+00:00", "2023-11-14 22:13:20"}) {
    EXPECT_FALSE(ParseTime(bad).has_value()) << bad;
  }
}

// The stored text sorts like the times it holds, which the resume cursor's
// comparisons in SQL rely on.
TEST(SqliteTimeTest, TextSortsInTimeOrder) {
  const Instant base = Instant::FromUnix(1'700'000'000);
  std::vector<Instant> times = {base,
                                base.Add(std::chrono::nanoseconds(1)),
                                base.Add(std::chrono::milliseconds(5)),
                                base.Add(std::chrono::milliseconds(50)),
                                base.Add(std::chrono::milliseconds(500)),
                                base.Add(std::chrono::seconds(1))};
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_LT(FormatTime(times[i - 1]), FormatTime(times[i])) << i;
  }
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { RawSQL(path_, "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"); }
  void TearDown() override { EXPECT_FALSE(pool_.Close()); }

  Error Insert(Conn& c, const std::string& k) {
    auto s = c.Prepare("INSERT INTO t(k, v) VALUES(?, 1)");
    if (!s) return s.error();
    s->BindAll(k);
    return s->Exec();
  }

  TempDir dir_;
  std::string path_ = (dir_.path() / "p.db").string();
  Pool pool_{path_};
};

TEST_F(PoolTest, NestedReadersGetDistinctConnections) {
  auto a = pool_.Acquire();
  ASSERT_TRUE(a.has_value());
  auto b = pool_.Acquire();
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(&**a, &**b);
  EXPECT_EQ(RawValue(path_, "PRAGMA journal_mode"), "wal");
}

// Jobs queued behind a running batch are committed together, each atomic on
// its own: a failing job takes back only its own writes.
class GroupCommitTest : public PoolTest {
 protected:
  // Runs `first` as the leader's job; once `jobs` are queued behind it, lets
  // it finish, so they form the next batch. Returns each job's result.
  std::vector<Error> RunBatched(const std::vector<Pool::WriteFn>& jobs) {
    std::vector<Error> results(jobs.size());
    std::atomic<bool> entered{false}, release{false};
    std::thread leader([&] {
      Error err = pool_.Write([&](Conn& c) -> Error {
        entered = true;
        while (!release) std::this_thread::yield();
        return Insert(c, "leader");
      });
      EXPECT_FALSE(err);
    });
    while (!entered) std::this_thread::yield();
    std::vector<std::thread> others;
    for (size_t i = 0; i < jobs.size(); ++i) {
      others.emplace_back([&, i] { results[i] = pool_.Write(jobs[i]); });
      // Queue them in order.
      while (pool_.QueuedWrites() < i + 1) std::this_thread::yield();
    }
    release = true;
    leader.join();
    for (auto& t : others) t.join();
    return results;
  }
};

TEST_F(GroupCommitTest, FailingJobLeavesTheOthersCommitted) {
  const Error own = Error::New("job refused");
  auto results = RunBatched({
      [&](Conn& c) { return Insert(c, "one"); },
      [&](Conn& c) -> Error {
        if (Error e = Insert(c, "half-done")) return e;
        return own;
      },
      [&](Conn& c) { return Insert(c, "leader"); },  // duplicate key: SQLite's error
      [&](Conn& c) { return Insert(c, "three"); },
  });
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(results[1], own);
  ASSERT_TRUE(results[2]);
  EXPECT_NE(results[2].Text().find("UNIQUE"), std::string::npos) << results[2].Text();
  EXPECT_FALSE(results[3]);
  EXPECT_EQ(RawSQL(path_, "SELECT k FROM t ORDER BY k"),
            (std::vector<std::vector<std::string>>{{"leader"}, {"one"}, {"three"}}));
}

// When the transaction ends under a batch (as SQLite does on a full disk or
// an I/O error), no job of it may report success: their writes are gone.
TEST_F(GroupCommitTest, LostTransactionFailsTheWholeBatch) {
  auto results = RunBatched({
      [&](Conn& c) { return Insert(c, "one"); },
      [&](Conn& c) { return c.Exec("ROLLBACK"); },
      [&](Conn& c) { return Insert(c, "three"); },
  });
  for (const Error& e : results) EXPECT_TRUE(e);
  EXPECT_EQ(RawSQL(path_, "SELECT k FROM t ORDER BY k"),
            (std::vector<std::vector<std::string>>{{"leader"}}));
  // The writer is usable afterwards.
  EXPECT_FALSE(pool_.Write([&](Conn& c) { return Insert(c, "after"); }));
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM t"), "2");
}

}  // namespace
}  // namespace velkor::state::sqlite
