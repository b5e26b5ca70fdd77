// Whole sync and verify runs between real folders with a real state file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/md5.hpp"
#include "support/sync_harness.hpp"
#include "support/temp_dir.hpp"

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;

class FolderSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_.path() / "src";
    dst_ = tmp_.path() / "dst";
    stdfs::create_directories(src_);
    stdfs::create_directories(dst_);
  }

  std::unique_ptr<SyncHarness> Open() {
    auto source = NewFolderSource(src_.string());
    auto sink = NewFolderSink(dst_.string());
    EXPECT_TRUE(source.has_value() && sink.has_value());
    auto h = SyncHarness::Open((tmp_.path() / "state.db").string(), *source, *sink);
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().Text());
    return std::move(*h);
  }

  void WriteSrc(const std::string& key, const std::string& content) {
    tmp_.Write("src/" + key, content);
  }

  Error Sync(SyncHarness& h, commands::SyncOptions o) {
    return h.Sync.Run(Context::Background(), o);
  }

  commands::SyncOptions Options(const std::string& run_id) {
    return DefaultSyncOptions(run_id, src_.string(), dst_.string());
  }

  // Every regular file below the destination, as relative path -> content.
  std::map<std::string, std::string> DstFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dst_)) {
      if (e.is_regular_file()) {
        out[stdfs::relative(e.path(), dst_).string()] =
            tmp_.Read(stdfs::relative(e.path(), tmp_.path()).string());
      }
    }
    return out;
  }

  TempDir tmp_;
  stdfs::path src_, dst_;
};

TEST_F(FolderSyncTest, CopiesEverythingThenNothingThenOnlyChanges) {
  WriteSrc("a.txt", "alpha");
  WriteSrc("dir/b.bin", std::string(100'000, 'b'));
  WriteSrc("dir/sub/c", "");
  auto h = Open();
  ASSERT_FALSE(Sync(*h, Options("run-1")));

  auto files = DstFiles();
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files["a.txt"], "alpha");
  EXPECT_EQ(files["a.txt.md5"], Md5Hex("alpha"));
  EXPECT_EQ(files["dir/b.bin.md5"], Md5Hex(std::string(100'000, 'b')));
  EXPECT_EQ(files["dir/sub/c.md5"], Md5Hex(""));
  auto status = h->Store->Status("run-1");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Status, model::kRunCompleted);
  auto stats = h->Store->ObjectStats("run-1");
  EXPECT_EQ(stats->SucceededCount, 3);
  EXPECT_EQ(stats->TotalCount, 3);

  // Unchanged data, incremental: nothing is copied again.
  auto inc = Options("run-1");
  inc.Incremental = true;
  ASSERT_FALSE(Sync(*h, inc));
  auto job2 = h->Store->ObjectStatsByJob("run-1", 2);
  ASSERT_TRUE(job2.has_value());
  EXPECT_EQ(job2->SucceededCount, 0);

  // A new and a changed file: exactly those two are copied.
  WriteSrc("new.txt", "fresh");
  WriteSrc("a.txt", "alpha, changed");
  ASSERT_FALSE(Sync(*h, inc));
  auto job3 = h->Store->ObjectStatsByJob("run-1", 3);
  EXPECT_EQ(job3->SucceededCount, 2);
  files = DstFiles();
  EXPECT_EQ(files["a.txt"], "alpha, changed");
  EXPECT_EQ(files["a.txt.md5"], Md5Hex("alpha, changed"));
  EXPECT_EQ(files["new.txt.md5"], Md5Hex("fresh"));
  auto finished = h->Observ->EventsOfType("task_finished");
  EXPECT_EQ(finished.size(), 5u);  // 3 + 0 + 2
}

TEST_F(FolderSyncTest, FreshRunOverUnchangedDestinationSkipsEverything) {
  WriteSrc("a", "1");
  WriteSrc("b", "2");
  auto h = Open();
  ASSERT_FALSE(Sync(*h, Options("first")));
  ASSERT_FALSE(Sync(*h, Options("second")));
  auto stats = h->Store->ObjectStats("second");
  EXPECT_EQ(stats->SkippedCount, 2);
  EXPECT_EQ(stats->SucceededCount, 0);
}

TEST_F(FolderSyncTest, PlanOnlyCopiesNothingAndEndsPlanned) {
  WriteSrc("a", "1");
  auto h = Open();
  auto o = Options("plan");
  o.PlanOnly = true;
  ASSERT_FALSE(Sync(*h, o));
  EXPECT_EQ(h->Store->Status("plan")->Status, model::kRunPlanned);
  EXPECT_TRUE(DstFiles().empty());
  EXPECT_TRUE(h->Observ->EventsOfType("sync_started").empty());
  // Resuming the planned run transfers it.
  auto r = Options("plan");
  r.Resume = true;
  ASSERT_FALSE(Sync(*h, r));
  EXPECT_EQ(DstFiles()["a"], "1");
  EXPECT_EQ(h->Store->Status("plan")->Status, model::kRunCompleted);
}

TEST_F(FolderSyncTest, VerifyFindsTheCorruptedObjectAndTheMissingSidecar) {
  WriteSrc("ok", "fine");
  WriteSrc("bad", "original");
  WriteSrc("nosidecar", "x");
  auto h = Open();
  ASSERT_FALSE(Sync(*h, Options("r")));
  auto dest = NewFolderSource(dst_.string());
  ASSERT_TRUE(dest.has_value());
  commands::VerifyOptions vo;
  vo.RunID = "r";
  vo.Parallel = 2;
  {
    auto v = h->Verify(*dest);
    ASSERT_FALSE(v.Run(Context::Background(), vo));
    EXPECT_EQ(h->Store->VerifyStats("r")->Matched, 3);
  }
  tmp_.Write("dst/bad", "tampered");
  stdfs::remove(dst_ / "nosidecar.md5");
  auto v = h->Verify(*dest);
  Error err = v.Run(Context::Background(), vo);
  EXPECT_EQ(err.Text(), "verification failed: 1 mismatched, 1 errors out of 3 objects");
  auto stats = h->Store->VerifyStats("r");
  EXPECT_EQ(stats->Matched, 1);
  EXPECT_EQ(stats->Mismatched, 1);
  EXPECT_EQ(stats->Errors, 1);
  auto mismatch = h->Observ->EventsOfType("verify_object_mismatch");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0]["key"], "bad");
  EXPECT_EQ(mismatch[0]["got"], Md5Hex("tampered"));
  EXPECT_EQ(mismatch[0]["expected"], Md5Hex("original"));
}

}  // namespace
}  // namespace velkor::testing
