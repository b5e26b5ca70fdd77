/*
 * Checks the file logger, which appends each event as one encoded line to <dir>/<runID>.jsonl and
 * creates the directory, including missing parents, on first use. Run IDs that could name a path
 * outside that directory are refused before anything is created. An event that cannot be encoded
 * returns an error and writes nothing, and later events still go through. Concurrent appends from
 * many threads must each land as a whole line, in each thread's own order.
 */
#include "transfer/infra/observ/file_logger.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "support/temp_dir.hpp"

namespace velkor::observ {
namespace {

using nlohmann::json;

// getline drops the final empty piece after a trailing newline, so N lines of text give N entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ObservFileLoggerTest, AppendsOneLinePerEventToTheRunsFile) {
  testing::TempDir tmp;
  const std::string dir = (tmp.path() / "logs" / "nested").string();
  auto logger = NewFileLogger(dir);
  EXPECT_FALSE(logger->IsNoop());
  ASSERT_FALSE(logger->Append("r1", json{{"type", "task_pending"}, {"key", "a"}, {"size", 1}}));
  ASSERT_FALSE(logger->Append("r1", json{{"type", "task_failed"}, {"error", "1 < 2"}}));
  ASSERT_FALSE(logger->Append("r2", json{{"type", "run_finished"}}));
  // Another logger, as a resumed run in a later process would have, appends.
  ASSERT_FALSE(NewFileLogger(dir)->Append("r1", json("not a map")));

  const std::string text = tmp.Read("logs/nested/r1.jsonl");
  EXPECT_EQ(text,
            "{\"key\":\"a\",\"size\":1,\"type\":\"task_pending\"}\n"
            "{\"error\":\"1 \\u003c 2\",\"type\":\"task_failed\"}\n"
            "\"not a map\"\n");
  EXPECT_EQ(tmp.Read("logs/nested/r2.jsonl"), "{\"type\":\"run_finished\"}\n");

  struct stat st;
  ASSERT_EQ(::stat((dir + "/r1.jsonl").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put straight back. The file mode
  // is then 0644 with the process mask removed.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

TEST(ObservFileLoggerTest, RunIdsThatWouldLeaveTheDirectoryAreRefused) {
  testing::TempDir tmp;
  const std::string dir = (tmp.path() / "logs").string();
  auto logger = NewFileLogger(dir);
  for (const std::string& run_id :
       {std::string("../escape"), std::string("a/b"), std::string("/etc/x"), std::string(".."),
        std::string("."), std::string("a\\b"), std::string("a\0b", 3)}) {
    Error err = logger->Append(run_id, json{{"type", "plan_started"}});
    ASSERT_TRUE(err) << run_id;
    EXPECT_TRUE(err.Text().starts_with("event log: run ID ")) << err.Text();
  }
  // Nothing was created, not even the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 0);
  // Dots inside a name are fine.
  EXPECT_FALSE(logger->Append("run-1.2..3", json{{"type", "plan_started"}}));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "logs" / "run-1.2..3.jsonl"));
}

TEST(ObservFileLoggerTest, AnEventThatCannotBeEncodedIsLostAloneAndOthersFollow) {
  testing::TempDir tmp;
  auto logger = NewFileLogger(tmp.str());
  // The NaN event fails on its own. The next event writes the first and only line.
  Error err = logger->Append("r1", json{{"type", "task_finished"}, {"duration", std::nan("")}});
  EXPECT_EQ(err.Text(), "json: unsupported value: NaN");
  EXPECT_FALSE(logger->Append("r1", json{{"type", "run_finished"}}));
  EXPECT_EQ(tmp.Read("r1.jsonl"), "{\"type\":\"run_finished\"}\n");
}

TEST(ObservFileLoggerTest, ConcurrentEventsGiveWholeLinesInEachTasksOrder) {
  testing::TempDir tmp;
  auto logger = NewFileLogger(tmp.str());
  constexpr int kThreads = 8;
  constexpr int kEvents = 150;
  // The 300-byte padding makes each line long, so lines written at once would show up as torn or
  // mixed lines.
  const std::string padding(300, 'x');
  {
    // std::jthread joins when this block ends, so every write is finished before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEvents; ++i) {
          (void)logger->Append(
              "r1",
              json{{"type", "task_started"}, {"thread_id", t}, {"attempt", i}, {"key", padding}});
        }
      });
    }
  }
  std::vector<int> next(kThreads, 0);
  const auto lines = Lines(tmp.Read("r1.jsonl"));
  ASSERT_EQ(lines.size(), size_t{kThreads * kEvents});
  for (const std::string& line : lines) {
    auto parsed = ParseJSON(line);
    ASSERT_TRUE(parsed) << line;
    const int t = (*parsed)["thread_id"].get<int>();
    // Each thread's attempts must appear as 0, 1, 2 and so on in file order.
    EXPECT_EQ((*parsed)["attempt"].get<int>(), next[t]++);
  }
}

}  // namespace
}  // namespace velkor::observ
