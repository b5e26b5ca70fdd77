// Whole sync runs with S3 on either side (moto on loopback), a real state
// file and real folders.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/md5.hpp"
#include "platform/s3/adapters.hpp"
#include "platform/s3/client.hpp"
#include "support/moto_server.hpp"
#include "support/sync_harness.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/s3/client.hpp"
#include "transfer/infra/s3/sink.hpp"
#include "transfer/infra/s3/source.hpp"

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;
namespace ps3 = platform::s3;

// Fixture that resets the shared local S3 server before each test and connects one client to it
// with fixed test credentials; local folders src and dst are made fresh in tmp_.
class S3SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& moto = SharedMotoServer();
    ASSERT_TRUE(moto.Running());
    // Reset returns a falsy Error on success; it clears buckets left by earlier tests so
    // MakeBucket does not collide.
    ASSERT_FALSE(moto.Reset());
    auto c = s3::NewClient(moto.Endpoint(), "test", "test", "", "us-east-1", false, false, nullptr,
                           "static", "", "", "", "");
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    client_ = *c;
    stdfs::create_directories(tmp_.path() / "src");
    stdfs::create_directories(tmp_.path() / "dst");
  }

  // Versioning, when wanted, is switched on right after the bucket is created and before any
  // object is put.
  void MakeBucket(const std::string& name, bool versioned = false) {
    ASSERT_FALSE(client_->MakeBucket(ctx_, name));
    if (versioned) {
      ASSERT_FALSE(client_->SetBucketVersioning(ctx_, name, "Enabled"));
    }
  }
  void Put(const std::string& bucket, const std::string& key, const std::string& body) {
    StringReader r(body);
    // The body size is passed up front, taken from the string itself.
    auto res = client_->PutObject(ctx_, bucket, key, r, static_cast<int64_t>(body.size()), {});
    ASSERT_TRUE(res.has_value()) << res.error().Text();
  }
  // An empty version asks for the latest; any failure to get or to read gives nullopt, so a key
  // whose latest version is a delete marker also reads as nullopt.
  std::optional<std::string> Get(const std::string& bucket, const std::string& key,
                                 const std::string& version = "") {
    ps3::GetObjectOptions o;
    o.version_id = version;
    auto obj = client_->GetObject(ctx_, bucket, key, o);
    if (!obj) return std::nullopt;
    auto data = ReadAll(**obj);
    if (!data) return std::nullopt;
    return *data;
  }
  // A prefix listing also returns longer keys, e.g. "doc" matches the sidecar "doc.v.<id>.md5", so
  // only exact key matches are kept, in the server's listing order, which the tests read as newest
  // first.
  std::vector<ps3::ObjectInfo> Versions(const std::string& bucket, const std::string& key) {
    ps3::ListVersionsParams p;
    p.prefix = key;
    auto res = client_->ListObjectVersions(ctx_, bucket, p);
    EXPECT_TRUE(res.has_value());
    std::vector<ps3::ObjectInfo> out;
    for (auto& e : res->entries) {
      if (e.key == key) out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<ports::SourcePort> S3Source(const std::string& bucket,
                                              const std::string& prefix = "") {
    return s3::NewSource(ps3::NewS3ClientAdapter(client_), bucket, prefix);
  }
  // The sink takes both a client adapter and a core adapter over the same client.
  std::shared_ptr<ports::SinkPort> S3Sink(const std::string& bucket,
                                          const std::string& prefix = "") {
    return s3::NewSink(bucket, prefix, ps3::NewS3ClientAdapter(client_),
                       ps3::NewS3CoreAdapter(client_), false);
  }
  std::unique_ptr<SyncHarness> Open(std::shared_ptr<ports::SourcePort> src,
                                    std::shared_ptr<ports::SinkPort> dst) {
    // Every harness in a test opens the same state.db in tmp_.
    auto h = SyncHarness::Open((tmp_.path() / "state.db").string(), src, dst);
    EXPECT_TRUE(h.has_value());
    return std::move(*h);
  }
  commands::SyncOptions Options(const std::string& run_id, const std::string& src,
                                const std::string& dst) {
    auto o = DefaultSyncOptions(run_id, src, dst);
    // 5 << 20 is 5,242,880 bytes (5 MiB); objects above it are uploaded in parts.
    o.MultipartThreshold = 5 << 20;
    return o;
  }

  Context ctx_;
  TempDir tmp_;
  std::shared_ptr<ps3::Client> client_;
};

TEST_F(S3SyncTest, FolderToS3WithMultipartThenIncremental) {
  MakeBucket("dst");
  const std::string big(6 << 20, 'm');  // above the threshold: two parts
  tmp_.Write("src/big.bin", big);
  tmp_.Write("src/a/b.txt", "bee");
  tmp_.Write("src/c", "");
  auto src = NewFolderSource((tmp_.path() / "src").string());
  auto h = Open(*src, S3Sink("dst", "backup"));
  auto o = Options("r", "src", "s3://dst/backup");
  ASSERT_FALSE(h->Sync.Run(ctx_, o));

  // With sink prefix "backup", each source path lands under "backup/".
  EXPECT_EQ(Get("dst", "backup/big.bin"), big);
  EXPECT_EQ(Get("dst", "backup/big.bin.md5"), Md5Hex(big));
  EXPECT_EQ(Get("dst", "backup/a/b.txt"), "bee");
  EXPECT_EQ(Get("dst", "backup/a/b.txt.md5"), Md5Hex("bee"));
  EXPECT_EQ(Get("dst", "backup/c.md5"), Md5Hex(""));
  auto finished = h->Observ->EventsOfType("task_finished");
  ASSERT_EQ(finished.size(), 3u);
  int multipart = 0;
  // Each task_finished event carries a multipart flag; only big.bin is above the threshold, so
  // exactly one is set.
  for (const auto& e : finished) multipart += e["multipart"].get<bool>() ? 1 : 0;
  EXPECT_EQ(multipart, 1);

  o.Incremental = true;
  ASSERT_FALSE(h->Sync.Run(ctx_, o));
  // Job 2 over unchanged data copies nothing; job 3, after one file changed, copies exactly that
  // one.
  EXPECT_EQ(h->Store->ObjectStatsByJob("r", 2)->SucceededCount, 0);
  tmp_.Write("src/a/b.txt", "changed bee");
  ASSERT_FALSE(h->Sync.Run(ctx_, o));
  EXPECT_EQ(h->Store->ObjectStatsByJob("r", 3)->SucceededCount, 1);
  EXPECT_EQ(Get("dst", "backup/a/b.txt"), "changed bee");
}

TEST_F(S3SyncTest, S3ToFolderAndS3ToS3) {
  MakeBucket("src");
  MakeBucket("dst");
  // Twelve keys data/k00 to data/k11 (two-digit padding), plus other/x outside the data prefix.
  for (int i = 0; i < 12; ++i) Put("src", fmt::format("data/k{:02}", i), fmt::format("v{}", i));
  Put("src", "other/x", "not under the prefix");

  auto dst_dir = (tmp_.path() / "dst").string();
  auto to_folder = Open(S3Source("src", "data"), *NewFolderSink(dst_dir));
  ASSERT_FALSE(to_folder->Sync.Run(ctx_, Options("f", "s3://src/data", dst_dir)));
  // The source prefix is stripped: data/k07 is written as dst/k07.
  EXPECT_EQ(tmp_.Read("dst/k07"), "v7");
  EXPECT_EQ(tmp_.Read("dst/k07.md5"), Md5Hex("v7"));
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "dst" / "x"));
  // Releases the first harness before a second one opens the same state.db.
  to_folder.reset();

  auto to_s3 = Open(S3Source("src", "data"), S3Sink("dst"));
  ASSERT_FALSE(to_s3->Sync.Run(ctx_, Options("s", "s3://src/data", "s3://dst")));
  EXPECT_EQ(to_s3->Store->ObjectStats("s")->SucceededCount, 12);
  EXPECT_EQ(Get("dst", "k11"), "v11");
  EXPECT_EQ(Get("dst", "k11.md5"), Md5Hex("v11"));
  // A second run over unchanged data copies nothing.
  ASSERT_FALSE(to_s3->Sync.Run(ctx_, Options("s2", "s3://src/data", "s3://dst")));
  EXPECT_EQ(to_s3->Store->ObjectStats("s2")->SucceededCount, 0);
  // A new run id over an unchanged destination finds all 12 objects already there and skips them.
  EXPECT_EQ(to_s3->Store->ObjectStats("s2")->SkippedCount, 12);
}

TEST_F(S3SyncTest, VersionedModes) {
  MakeBucket("src", true);
  // The server keeps times to the second; versions one second apart keep
  // their order by time (this sets up data, it times nothing).
  auto next_second = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  Put("src", "doc", "one");
  Put("src", "gone", "here");
  next_second();
  Put("src", "doc", "two");
  next_second();
  Put("src", "doc", "three");
  // Removing without a version id in a versioned bucket adds a delete marker; "gone" keeps its
  // "here" version underneath.
  ASSERT_FALSE(client_->RemoveObject(ctx_, "src", "gone", ""));  // a delete marker
  auto src_versions = Versions("src", "doc");
  ASSERT_EQ(src_versions.size(), 3u);

  {  // Plan only: nothing copied, the run is "planned".
    MakeBucket("plan", true);
    auto h = Open(S3Source("src"), S3Sink("plan"));
    auto o = Options("p", "s3://src", "s3://plan");
    o.VersionFilter = ports::VersionFilter{"all", {}, {}};
    o.PlanParallel = 1;
    o.PlanOnly = true;
    ASSERT_FALSE(h->Sync.Run(ctx_, o));
    EXPECT_EQ(h->Store->Status("p")->Status, model::kRunPlanned);
    // Plan-only writes no version of doc into the plan bucket.
    EXPECT_TRUE(Versions("plan", "doc").empty());
  }
  {  // All versions, oldest first, and the delete marker replayed.
    MakeBucket("all", true);
    auto h = Open(S3Source("src"), S3Sink("all"));
    auto o = Options("a", "s3://src", "s3://all");
    o.VersionFilter = ports::VersionFilter{"all", {}, {}};
    ASSERT_FALSE(h->Sync.Run(ctx_, o));
    auto copied = Versions("all", "doc");
    ASSERT_EQ(copied.size(), 3u);
    std::vector<std::string> newest_first;
    // Reading each version in listing order gives three, two, one, which shows they were written
    // oldest first.
    for (const auto& v : copied) newest_first.push_back(*Get("all", "doc", v.version_id));
    EXPECT_EQ(newest_first, (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(Get("all", "doc"), "three");
    EXPECT_FALSE(Get("all", "gone").has_value());  // the marker is the latest version
    bool marker = false;
    for (const auto& v : Versions("all", "gone")) marker |= v.is_delete_marker && v.is_latest;
    EXPECT_TRUE(marker);
    // Versioned sidecars name the source version.
    EXPECT_EQ(Get("all", "doc.v." + src_versions.back().version_id + ".md5"), Md5Hex("one"));
  }
  {  // As of the second version's time: that version is the one copied.
    MakeBucket("asof");
    auto h = Open(S3Source("src"), S3Sink("asof"));
    auto o = Options("o", "s3://src", "s3://asof");
    // src_versions[1] is the middle version, "two"; with its time as the cutoff, the later "three"
    // and the later delete marker on "gone" are left out.
    o.VersionFilter = ports::VersionFilter{"asof", src_versions[1].last_modified, {}};
    o.PlanParallel = 1;
    ASSERT_FALSE(h->Sync.Run(ctx_, o));
    EXPECT_EQ(Get("asof", "doc"), "two");
    EXPECT_EQ(Get("asof", "gone"), "here");  // deleted only after the cutoff
  }
}

TEST_F(S3SyncTest, HostileKeysAtTheSourceWriteNothingOutsideTheDestination) {
  MakeBucket("src");
  Put("src", "fine.txt", "ok");
  // Three hostile keys: one climbing one level, one climbing two levels through a subfolder, and
  // one absolute path.
  Put("src", "../escape", "x");
  Put("src", "a/../../b", "x");
  Put("src", "/abs", "x");
  // dst sits one level down in inner, so a write escaping dst by one level would show up in the
  // listing of inner below.
  const stdfs::path dst = tmp_.path() / "inner" / "dst";
  stdfs::create_directories(dst);
  auto h = Open(S3Source("src"), *NewFolderSink(dst.string()));
  Error err = h->Sync.Run(ctx_, Options("h", "s3://src", dst.string()));
  ASSERT_TRUE(err);
  // The run fails with an error naming the escape, and the run is marked failed.
  EXPECT_NE(err.Text().find("escape"), std::string::npos) << err.Text();
  EXPECT_EQ(h->Store->Status("h")->Status, model::kRunFailed);
  // Nothing beside the destination folder.
  std::vector<std::string> beside;
  for (const auto& e : stdfs::directory_iterator(tmp_.path() / "inner")) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"dst"});
  // "a/../../b" from inner/dst resolves to inner/b and "../escape" to inner/escape, both caught by
  // the listing; these checks cover the temp root and the absolute "/abs".
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "b"));
  EXPECT_FALSE(stdfs::exists(tmp_.path() / "escape"));
  EXPECT_FALSE(stdfs::exists("/abs"));
}

}  // namespace
}  // namespace velkor::testing
