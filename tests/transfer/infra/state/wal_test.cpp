// The writer's WAL: commits written through the buffering VFS must be in the
// file, complete and checksummed, before anyone can see them; a crash loses
// only writes that were never acknowledged; a failing disk fails the write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/state/sqlite.hpp"
#include "transfer/infra/state/state_test_util.hpp"
#include "transfer/infra/state/wal_vfs.hpp"

namespace velkor::state::sqlite {
namespace {

using state::testing::RawSQL;
using state::testing::RawValue;
using velkor::testing::TempDir;

// Copies the database and its WAL, without the shared index, into `dir`, so
// that opening the copy rebuilds the index from the WAL file alone (checking
// every frame's checksum), as after a crash.
std::string CopyForRecovery(const std::string& path, const TempDir& dir) {
  std::string copy = (dir.path() / "copy.db").string();
  std::filesystem::copy_file(path, copy);
  std::filesystem::copy_file(path + "-wal", copy + "-wal");
  return copy;
}

class BufferedWalTest : public ::testing::Test {
 protected:
  void SetUp() override { RawSQL(path_, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"); }
  void TearDown() override {
    EXPECT_FALSE(pool_.Close());
    // Every commit's frames went out with its commit frame, none only at the
    // last-resort flush.
    EXPECT_EQ(BufferedWalLateFlushes(), 0u);
  }

  // Inserts rows [from, to) with `n` copies of `c` as value.
  static Error Fill(Conn& c, int from, int to, char ch, int n) {
    for (int i = from; i < to; ++i) {
      auto s = c.Prepare("INSERT OR REPLACE INTO t(k, v) VALUES(?, printf('%.*c', ?, ?))");
      if (!s) return s.error();
      s->BindAll(i, n, std::string(1, ch));
      if (Error e = s->Exec()) return e;
    }
    return Error();
  }

  TempDir dir_;
  TempDir copies_;
  std::string path_ = (dir_.path() / "w.db").string();
  Pool pool_{path_};
};

TEST_F(BufferedWalTest, CommitsReachOtherConnectionsProcessesAndRecovery) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(pool_.Write([&](Conn& c) { return Fill(c, i, i + 1, 'a', 10); }));
  }
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) FROM t"), "50");
  auto cli = velkor::testing::RunProcess({"sqlite3", path_, "SELECT COUNT(*) FROM t"});
  ASSERT_TRUE(cli.has_value()) << cli.error().Text();
  EXPECT_EQ(cli->out, "50\n") << cli->err;
  std::string copy = CopyForRecovery(path_, copies_);
  EXPECT_EQ(RawValue(copy, "SELECT COUNT(*) FROM t"), "50");
  EXPECT_EQ(RawValue(copy, "PRAGMA integrity_check"), "ok");
}

// A transaction larger than the page cache spills frames before its commit,
// and rewriting spilled pages makes SQLite overwrite frames in place and
// rewrite their checksums at commit: all of it must be in the file.
TEST_F(BufferedWalTest, SpilledAndRewrittenFramesAreCommittedWhole) {
  ASSERT_FALSE(pool_.Write([&](Conn& c) -> Error {
    if (Error e = Fill(c, 0, 4000, 'a', 1500)) return e;
    return Fill(c, 0, 4000, 'b', 1500);
  }));
  const std::string all_b = "SELECT COUNT(*) FROM t WHERE v = printf('%.*c', 1500, 'b')";
  EXPECT_EQ(RawValue(path_, all_b), "4000");
  std::string copy = CopyForRecovery(path_, copies_);
  EXPECT_EQ(RawValue(copy, all_b), "4000");
  EXPECT_EQ(RawValue(copy, "PRAGMA integrity_check"), "ok");
}

TEST_F(BufferedWalTest, RolledBackSpillLeavesNothingBehind) {
  ASSERT_FALSE(pool_.Write([&](Conn& c) { return Fill(c, 0, 10, 'a', 10); }));
  const Error refused = Error::New("refused");
  EXPECT_EQ(pool_.Write([&](Conn& c) -> Error {
    if (Error e = Fill(c, 10, 4000, 'a', 1500)) return e;
    return refused;
  }),
            refused);
  ASSERT_FALSE(pool_.Write([&](Conn& c) { return Fill(c, 10, 20, 'c', 10); }));
  EXPECT_EQ(RawValue(path_, "SELECT COUNT(*) || ' ' || SUM(LENGTH(v)) FROM t"), "20 200");
  std::string copy = CopyForRecovery(path_, copies_);
  EXPECT_EQ(RawValue(copy, "SELECT COUNT(*) || ' ' || SUM(LENGTH(v)) FROM t"), "20 200");
  EXPECT_EQ(RawValue(copy, "PRAGMA integrity_check"), "ok");
}

// Runs `writer` in a forked child that reports each acknowledged write as
// (thread, sequence) on a pipe; `stop_after` acknowledgements later the
// child is killed (0: it runs to its end).
struct ChildResult {
  std::vector<int> last;  // highest acknowledged sequence per thread (-1: none)
  int status = 0;         // as waitpid gives it
};
template <class Writer>
ChildResult RunChild(int threads, int stop_after, Writer writer) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    writer(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::vector<int> last(threads, -1);
  std::array<int, 2> rec;
  int seen = 0;
  bool killed = false;
  while (read(fds[0], rec.data(), sizeof rec) == sizeof rec) {
    last[rec[0]] = std::max(last[rec[0]], rec[1]);
    if (stop_after > 0 && ++seen == stop_after && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (stop_after > 0) {
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  }
  return {last, status};
}

void Report(int fd, int thread, int seq) {
  std::array<int, 2> rec{thread, seq};
  if (write(fd, rec.data(), sizeof rec) != sizeof rec) _exit(3);
}

// A process killed in the middle of many concurrent writes keeps every write
// it acknowledged, and the file opens clean.
TEST(BufferedWalCrashTest, KilledWriterKeepsEveryAcknowledgedWrite) {
  TempDir dir;
  const std::string path = (dir.path() / "state.db").string();
  constexpr int kThreads = 6;
  auto [last, status] = RunChild(kThreads, 3000, [&](int fd) {
    auto store = NewState("sqlite", path);
    if (!store) _exit(2);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0;; ++i) {
          Error err = (*store)->UpdateObject("run", fmt::format("t{}-{:06}", t, i), "",
                                             model::kStatusCompleted, {{"size", int64_t{i}}});
          if (err) _exit(4);
          Report(fd, t, i);
        }
      });
    }
    for (auto& th : ts) th.join();
  });
  EXPECT_EQ(RawValue(path, "PRAGMA integrity_check"), "ok");
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_GE(last[t], 0) << "thread " << t << " acknowledged nothing";
    // Each thread's writes are sequential: all up to the last acknowledged
    // one are there, and at most the one in flight beyond it.
    auto n = std::stoi(
        RawValue(path, fmt::format("SELECT COUNT(*) FROM objects WHERE key LIKE 't{}-%'", t)));
    EXPECT_GE(n, last[t] + 1) << "thread " << t;
    EXPECT_LE(n, last[t] + 2) << "thread " << t;
    EXPECT_EQ(RawValue(path, fmt::format("SELECT COUNT(*) FROM objects WHERE key = 't{}-{:06}' "
                                         "AND status = 'completed' AND size = {}",
                                         t, last[t], last[t])),
              "1");
  }
}

// When the files cannot grow, the write that needed the room fails: none is
// acknowledged without being in the file, and the file stays sound.
TEST(BufferedWalCrashTest, WriteThatCannotReachTheDiskFails) {
  TempDir dir;
  const std::string path = (dir.path() / "state.db").string();
  {
    auto store = NewState("sqlite", path);  // schema, outside the limit
    ASSERT_TRUE(store.has_value());
    ASSERT_FALSE((*store)->Close());
  }
  auto [last, status] = RunChild(1, 0, [&](int fd) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 2 << 20;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    auto store = NewState("sqlite", path);
    if (!store) _exit(2);
    for (int i = 0; i < 200000; ++i) {
      Error err =
          (*store)->UpdateObject("run", fmt::format("k{:06}", i), "", model::kStatusCompleted,
                                 {{"error", std::string(300, 'x')}});
      if (err) _exit(0);
      Report(fd, 0, i);
    }
    _exit(5);  // the limit was never reached
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_GE(last[0], 100) << "too few writes before the limit";
  EXPECT_EQ(RawValue(path, "PRAGMA integrity_check"), "ok");
  auto n = std::stoi(RawValue(path, "SELECT COUNT(*) FROM objects"));
  EXPECT_EQ(n, last[0] + 1);
}

}  // namespace
}  // namespace velkor::state::sqlite
