// A run killed with SIGKILL in the middle is completed by a later resume, or
// by an incremental run that finds it unfinished.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/md5.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/state/store.hpp"

extern char** environ;

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDriver = std::string(VELKOR_BINARY_DIR) + "/tests/velkor_test_driver";

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kDriver.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kDriver.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string Content(int i) {
  return std::string(8 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

class CrashResumeTest : public ::testing::Test {
 protected:
  static constexpr int kFiles = 240;

  void SetUp() override {
    for (int i = 0; i < kFiles; ++i)
      tmp_.Write("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i), Content(i));
    stdfs::create_directories(tmp_.path() / "dst");
  }

  std::string State() const { return (tmp_.path() / "state.db").string(); }
  std::string Src() const { return (tmp_.path() / "src").string(); }
  std::string Dst() const { return (tmp_.path() / "dst").string(); }

  // Starts a throttled run and kills it once some objects are done.
  void StartAndKill(const std::string& run_id) {
    pid_t pid = Spawn({State(), Src(), Dst(), run_id, "--parallel", "4", "--read-bps", "300000"});
    ASSERT_GT(pid, 0);
    bool killed = false;
    for (int i = 0; i < 600 && !killed; ++i) {
      std::this_thread::sleep_for(50ms);  // polling for progress, not timing anything
      auto store = state::NewState("sqlite", State());
      if (!store) continue;
      auto stats = (*store)->ObjectStats(run_id);
      const bool mid_run = stats && stats->SucceededCount >= 20 && stats->SucceededCount < kFiles;
      (void)(*store)->Close();
      if (mid_run) {
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        killed = true;
      }
    }
    EXPECT_EQ(Wait(pid), -SIGKILL);
    ASSERT_TRUE(killed) << "the run was never caught in the middle";
    auto store = state::NewState("sqlite", State());
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->Status(run_id)->Status, model::kRunRunning);
    (void)(*store)->Close();
  }

  void ExpectComplete(const std::string& run_id) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string key = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
      ASSERT_EQ(tmp_.Read("dst/" + key), Content(i)) << key;
      ASSERT_EQ(tmp_.Read("dst/" + key + ".md5"), Md5Hex(Content(i))) << key;
    }
    int files = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(tmp_.path() / "dst")) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
    EXPECT_EQ(files, 2 * kFiles);  // every object once, with its sidecar
    auto store = state::NewState("sqlite", State());
    ASSERT_TRUE(store.has_value());
    auto stats = (*store)->ObjectStats(run_id);
    EXPECT_EQ(stats->TotalCount, kFiles);
    EXPECT_EQ(stats->SucceededCount, kFiles);
    EXPECT_EQ((*store)->ResumeTaskCount(run_id).value(), 0);
    EXPECT_EQ((*store)->Status(run_id)->Status, model::kRunCompleted);
    (void)(*store)->Close();
  }

  TempDir tmp_;
};

TEST_F(CrashResumeTest, ResumeCompletesAKilledRun) {
  StartAndKill("r");
  EXPECT_EQ(Wait(Spawn({State(), Src(), Dst(), "r", "--resume"})), 0);
  ExpectComplete("r");
}

TEST_F(CrashResumeTest, IncrementalRunFindsAndResumesTheKilledRun) {
  StartAndKill("r");
  EXPECT_EQ(Wait(Spawn({State(), Src(), Dst(), "r", "--incremental"})), 0);
  ExpectComplete("r");
}

}  // namespace
}  // namespace velkor::testing
