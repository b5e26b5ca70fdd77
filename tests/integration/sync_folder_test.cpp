// Whole sync and verify runs between real folders with a real state file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/md5.hpp"
#include "support/sync_harness.hpp"
#include "support/temp_dir.hpp"
#include "transfer/application/queries/status_query.hpp"

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;

// Fixture with empty src and dst folders in a temporary folder; tmp_ is a member, so each test
// gets its own folder and its own state file.
class FolderSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_.path() / "src";
    dst_ = tmp_.path() / "dst";
    stdfs::create_directories(src_);
    stdfs::create_directories(dst_);
  }

  // Both endpoints and state.db sit in the fixture's temporary folder, so state written by one
  // Sync call on this harness is seen by the next.
  std::unique_ptr<SyncHarness> Open() {
    auto source = NewFolderSource(src_.string());
    auto sink = NewFolderSink(dst_.string());
    EXPECT_TRUE(source.has_value() && sink.has_value());
    auto h = SyncHarness::Open((tmp_.path() / "state.db").string(), *source, *sink);
    // The error text is only built when opening failed; on success the message part is an empty
    // string.
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().Text());
    return std::move(*h);
  }

  void WriteSrc(const std::string& key, const std::string& content) {
    tmp_.Write("src/" + key, content);
  }

  // Returns the sync use case's Error; a falsy Error means success, which is why the tests wrap it
  // in ASSERT_FALSE.
  Error Sync(SyncHarness& h, commands::SyncOptions o) {
    return h.Sync.Run(Context::Background(), o);
  }

  // Tests take this default and flip Incremental, PlanOnly or Resume on the returned copy.
  commands::SyncOptions Options(const std::string& run_id) {
    return DefaultSyncOptions(run_id, src_.string(), dst_.string());
  }

  // Every regular file below the destination, as relative path -> content.
  std::map<std::string, std::string> DstFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dst_)) {
      if (e.is_regular_file()) {
        // Keys are relative to dst_, but tmp_ reads paths relative to its own root, hence the two
        // relative() calls: dst/dir/b.bin becomes key "dir/b.bin" and is read as "dst/dir/b.bin".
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
  // Six files: the three sources plus one .md5 sidecar each, the empty file c included.
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files["a.txt"], "alpha");
  EXPECT_EQ(files["a.txt.md5"], Md5Hex("alpha"));
  EXPECT_EQ(files["dir/b.bin.md5"], Md5Hex(std::string(100'000, 'b')));
  EXPECT_EQ(files["dir/sub/c.md5"], Md5Hex(""));
  auto status = h->Store->Status("run-1");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Status, model::kRunCompleted);
  auto stats = h->Store->ObjectStats("run-1");
  // ObjectStats covers the whole run across its jobs; after one sync that is the three source
  // files.
  EXPECT_EQ(stats->SucceededCount, 3);
  EXPECT_EQ(stats->TotalCount, 3);

  // Unchanged data, incremental: nothing is copied again.
  auto inc = Options("run-1");
  inc.Incremental = true;
  ASSERT_FALSE(Sync(*h, inc));
  // Jobs are counted per Sync call under the same run id: the first call was job 1, so this
  // incremental repeat is job 2.
  auto job2 = h->Store->ObjectStatsByJob("run-1", 2);
  ASSERT_TRUE(job2.has_value());
  EXPECT_EQ(job2->SucceededCount, 0);

  // A new and a changed file: exactly those two are copied.
  WriteSrc("new.txt", "fresh");
  WriteSrc("a.txt", "alpha, changed");
  ASSERT_FALSE(Sync(*h, inc));
  auto job3 = h->Store->ObjectStatsByJob("run-1", 3);
  // Job 3 counts only new.txt and the rewritten a.txt; dir/b.bin and dir/sub/c are unchanged and
  // not copied.
  EXPECT_EQ(job3->SucceededCount, 2);
  files = DstFiles();
  EXPECT_EQ(files["a.txt"], "alpha, changed");
  EXPECT_EQ(files["a.txt.md5"], Md5Hex("alpha, changed"));
  EXPECT_EQ(files["new.txt.md5"], Md5Hex("fresh"));
  auto finished = h->Observ->EventsOfType("task_finished");
  EXPECT_EQ(finished.size(), 5u);  // 3 + 0 + 2
}

// Two distinct run ids, so the second is a fresh run rather than an incremental one; it still
// finds both files unchanged at the destination and counts them as skipped.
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
  // A plan-only run records its objects but stops at the planned status; no sync_started event
  // means the transfer stage never began.
  EXPECT_EQ(h->Store->Status("plan")->Status, model::kRunPlanned);
  EXPECT_TRUE(DstFiles().empty());
  EXPECT_TRUE(h->Observ->EventsOfType("sync_started").empty());
  // Resuming the planned run transfers it.
  auto r = Options("plan");
  // Resuming the same run id picks up the planned objects and carries the run through to
  // completed.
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
    // The first verifier lives only in this block; with nothing altered, all three objects match
    // their sidecars.
    auto v = h->Verify(*dest);
    ASSERT_FALSE(v.Run(Context::Background(), vo));
    EXPECT_EQ(h->Store->VerifyStats("r")->Matched, 3);
  }
  // Rewriting bad keeps its old sidecar, so its hash no longer matches; removing nosidecar's
  // sidecar turns that object into an error rather than a mismatch; ok still matches, giving
  // 1/1/1.
  tmp_.Write("dst/bad", "tampered");
  stdfs::remove(dst_ / "nosidecar.md5");
  auto v = h->Verify(*dest);
  Error err = v.Run(Context::Background(), vo);
  // A failing verify still records its counts and returns an error that summarises them.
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

TEST_F(FolderSyncTest, FailedObjectsFailTheRunAndResumeRetriesOnlyThem) {
  WriteSrc("good/1", "one");
  WriteSrc("good/2", "two");
  WriteSrc("blocked", "three");
  // A folder where the file must go makes the destination refuse that object.
  stdfs::create_directories(dst_ / "blocked" / "inside");
  auto h = Open();
  Error err = Sync(*h, Options("r"));
  ASSERT_TRUE(err);
  // rfind with position 0 only matches at the start, so this checks the error text begins with the
  // prefix.
  EXPECT_EQ(err.Text().rfind("upload failed on blocked: ", 0), 0u) << err.Text();
  EXPECT_EQ(h->Store->Status("r")->Status, model::kRunFailed);
  auto stats = h->Store->ObjectStats("r");
  // The two good objects count as succeeded even though the run as a whole ends failed.
  EXPECT_EQ(stats->SucceededCount, 2);
  EXPECT_EQ(stats->FailedCount, 1);
  EXPECT_EQ(DstFiles()["good/1"], "one");

  stdfs::remove_all(dst_ / "blocked");
  auto before = h->Observ->EventsOfType("task_started").size();
  auto r = Options("r");
  r.Resume = true;
  ASSERT_FALSE(Sync(*h, r));
  auto started = h->Observ->EventsOfType("task_started");
  // Exactly one new task_started event shows the resume retried only the failed object, not the
  // two that succeeded.
  ASSERT_EQ(started.size(), before + 1);
  EXPECT_EQ(started.back()["key"], "blocked");
  EXPECT_EQ(DstFiles()["blocked"], "three");
  EXPECT_EQ(h->Store->Status("r")->Status, model::kRunCompleted);
}

TEST_F(FolderSyncTest, StatusQueryAnswersFromTheStoreAndTheTracker) {
  WriteSrc("a", "12345");
  WriteSrc("b", "x");
  auto h = Open();
  ASSERT_FALSE(Sync(*h, Options("r")));
  // The query reads the run record from Store and progress from Progress; Source and Dest are
  // echoed back as given.
  queries::StatusQuery q;
  q.RunID = "r";
  q.Source = "src-uri";
  q.Dest = "dst-uri";
  q.Store = h->Store;
  q.Progress = h->Progress;
  auto got = q.Handle(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto j = dto::ToJSON(*got);
  EXPECT_EQ(j["run_id"], "r");
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["source"], "src-uri");
  EXPECT_TRUE(j["finished_at"].is_string());
  EXPECT_EQ(j["eta_seconds"], 0);
  EXPECT_EQ(j["objects"]["total"], 2);
  EXPECT_EQ(j["objects"]["done"], 2);
  // Six bytes done: "12345" is 5 bytes and "x" is 1.
  EXPECT_EQ(j["bytes"]["done"], 6);
  EXPECT_EQ(j["storage_classes"][0]["name"], "FS");  // the folder source's class
  EXPECT_EQ(j["storage_classes"][0]["percent"], 100.0);
  // Every key reached the destination whole.
  EXPECT_EQ(j["version_history"]["complete"], 2);
  EXPECT_FALSE(j.contains("object_lock"));
  EXPECT_FALSE(j.contains("verify"));
  EXPECT_FALSE(j.contains("errors"));
  EXPECT_EQ(j["read_retries"], 0);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Checks both the key set and its order; keys with nothing to report here, such as object_lock,
  // verify and errors, are left out rather than emitted empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "status", "source", "destination",
                                            "started_at", "finished_at", "eta_seconds", "objects",
                                            "bytes", "version_history", "storage_classes",
                                            "read_retries", "write_retries"}));

  q.RunID = "never-started";
  // An unknown run id yields no value.
  EXPECT_FALSE(q.Handle(Context::Background()).has_value());
  q.Store = nullptr;
  // A null Store is rejected with this message before any lookup.
  EXPECT_EQ(q.Handle(Context::Background()).error().Text(), "status store is required");
}

}  // namespace
}  // namespace velkor::testing
