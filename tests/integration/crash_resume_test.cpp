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
#include "platform/s3/client.hpp"
#include "support/moto_server.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/state/store.hpp"

// environ is passed to posix_spawn so the child inherits the test's environment, including
// VELKOR_TEST_S3_ENDPOINT set by the S3 test.
extern char** environ;

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The driver takes the state path, source, destination and run id as positional arguments,
// followed by flags.
const std::string kDriver = std::string(VELKOR_BINARY_DIR) + "/tests/velkor_test_driver";

// The argv pointers borrow from kDriver and args, which stay alive until posix_spawn returns.
// Returns -1 if the spawn fails.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kDriver.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kDriver.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A normal exit yields its exit code and a signal death yields the negated signal number, so
// -SIGKILL cannot be confused with any exit code.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Each file is 8 KiB of one letter chosen by i mod 26, followed by i itself, so files that share a
// letter still differ. For example, i=27 gives 8192 'b' bytes followed by "27".
std::string Content(int i) {
  return std::string(8 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

class CrashResumeTest : public ::testing::Test {
 protected:
  // The 240 files are spread over seven folders by i mod 7.
  static constexpr int kFiles = 240;

  void SetUp() override {
    for (int i = 0; i < kFiles; ++i)
      tmp_.Write("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i), Content(i));
    stdfs::create_directories(tmp_.path() / "dst");
  }

  std::string State() const { return (tmp_.path() / "state.db").string(); }
  std::string Src() const { return (tmp_.path() / "src").string(); }
  std::string Dst() const { return (tmp_.path() / "dst").string(); }

  // Starts a throttled run and kills it once some objects are done (and, with
  // `upload_key`, once that object's multipart upload has begun).
  void StartAndKill(const std::string& run_id, const std::string& dst = "",
                    const std::string& upload_key = "") {
    // Four workers read under a 2,000,000 B/s throttle. With about 1.9 MB of small files the run
    // lasts long enough to be caught mid-way. The 5 MiB multipart threshold keeps every 8 KiB file
    // single-part.
    pid_t pid = Spawn({State(), Src(), dst.empty() ? Dst() : dst, run_id, "--parallel", "4",
                       "--read-bps", "2000000", "--multipart-threshold", "5242880"});
    ASSERT_GT(pid, 0);
    bool killed = false;
    // Polls up to 1200 × 25 ms, about 30 s. A fresh store is opened on each poll and closed again,
    // and a failed open just retries on the next poll.
    for (int i = 0; i < 1200 && !killed; ++i) {
      std::this_thread::sleep_for(25ms);  // polling for progress, not timing anything
      auto store = state::NewState("sqlite", State());
      if (!store) continue;
      auto stats = (*store)->ObjectStats(run_id);
      // Kills only once at least 20 objects have succeeded and some are still left.
      bool mid_run =
          stats && stats->SucceededCount >= 20 && stats->SucceededCount < stats->TotalCount;
      if (mid_run && !upload_key.empty()) {
        // With upload_key set, the test also waits until that key's multipart upload state has
        // been recorded, so the kill lands inside the upload.
        auto upload = (*store)->LoadUploadState(run_id, upload_key, "null");
        mid_run = upload && upload->has_value();
      }
      (void)(*store)->Close();
      if (mid_run) {
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        killed = true;
      }
    }
    // If the loop never killed the child, this waits for it to exit on its own, and the assertion
    // that follows reports the miss.
    EXPECT_EQ(Wait(pid), -SIGKILL);
    ASSERT_TRUE(killed) << "the run was never caught in the middle";
    auto store = state::NewState("sqlite", State());
    ASSERT_TRUE(store.has_value());
    // A killed run never recorded its end, so its status is still running, which is what a later
    // resume or incremental run must pick up.
    EXPECT_EQ((*store)->Status(run_id)->Status, model::kRunRunning);
    (void)(*store)->Close();
  }

  // Checks that every object is byte-equal and has its checksum sidecar, that no .part temporaries
  // are left, and that the destination holds exactly two files per object. It also checks that the
  // state shows all objects succeeded, no resume tasks pending and the run completed.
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

TEST_F(CrashResumeTest, KilledMultipartRunToS3IsResumed) {
  auto& moto = SharedMotoServer();
  ASSERT_TRUE(moto.Running());
  ASSERT_FALSE(moto.Reset());
  setenv("VELKOR_TEST_S3_ENDPOINT", moto.Endpoint().c_str(), 1);
  auto client = s3::NewClient(moto.Endpoint(), "test", "test", "", "us-east-1", false, false,
                              nullptr, "static", "", "", "", "");
  ASSERT_TRUE(client.has_value());
  Context ctx;
  ASSERT_FALSE((*client)->MakeBucket(ctx, "dst"));
  // 6<<20 is 6291456 bytes, above the 5242880 threshold.
  const std::string big(6 << 20, 'B');  // above the threshold: a multipart upload
  tmp_.Write("src/big", big);

  // The destination is bucket "dst" under prefix "p".
  StartAndKill("r", "s3://dst/p", "big");
  EXPECT_EQ(Wait(Spawn({State(), Src(), "s3://dst/p", "r", "--resume", "--multipart-threshold",
                        "5242880"})),
            0);

  // Follows continuation tokens until a page is not truncated. The map holds each key once, so a
  // duplicate key would lower the count.
  std::map<std::string, std::string> objects;
  platform::s3::ListObjectsV2Params p;
  p.prefix = "p/";
  for (;;) {
    auto page = (*client)->ListObjectsV2(ctx, "dst", p);
    ASSERT_TRUE(page.has_value());
    for (const auto& o : page->contents) objects[o.key] = o.etag;
    if (!page->is_truncated) break;
    p.continuation_token = page->next_continuation_token;
  }
  // 241 objects with a sidecar each gives 482 keys.
  EXPECT_EQ(objects.size(), 2u * (kFiles + 1));  // each object once, with its sidecar
  auto read = [&](const std::string& key) {
    auto obj = (*client)->GetObject(ctx, "dst", key, {});
    EXPECT_TRUE(obj.has_value()) << key;
    return obj ? ReadAll(**obj).value_or("") : std::string();
  };
  EXPECT_EQ(read("p/big"), big);
  EXPECT_EQ(read("p/big.md5"), Md5Hex(big));
  // Spot-checks every 37th file: 0, 37, …, 222, which is seven files.
  for (int i = 0; i < kFiles; i += 37) {
    const std::string key = "p/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    EXPECT_EQ(read(key), Content(i));
    EXPECT_EQ(read(key + ".md5"), Md5Hex(Content(i)));
  }
  auto store = state::NewState("sqlite", State());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->ObjectStats("r")->SucceededCount, kFiles + 1);
  EXPECT_EQ((*store)->Status("r")->Status, model::kRunCompleted);
  // The finished upload is cleared from the row.
  auto upload = (*store)->LoadUploadState("r", "big", "null");
  ASSERT_TRUE(upload.has_value());
  // After completion the upload row is either gone or left with an empty upload id.
  EXPECT_TRUE(!upload->has_value() || (*upload)->UploadID.empty());
  (void)(*store)->Close();
}

TEST_F(CrashResumeTest, ResumeCompletesAKilledRun) {
  StartAndKill("r");
  EXPECT_EQ(Wait(Spawn({State(), Src(), Dst(), "r", "--resume"})), 0);
  ExpectComplete("r");
}

// --incremental with the same run id must find the run unfinished and finish it, not start over.
TEST_F(CrashResumeTest, IncrementalRunFindsAndResumesTheKilledRun) {
  StartAndKill("r");
  EXPECT_EQ(Wait(Spawn({State(), Src(), Dst(), "r", "--incremental"})), 0);
  ExpectComplete("r");
}

}  // namespace
}  // namespace velkor::testing
