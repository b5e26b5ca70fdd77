/*
 * Tests the folder source, which lists the files below a root as object headers and opens files
 * whole or by byte range. The fixture builds a fresh source on each call over a temp folder. List
 * sends headers into a channel, so the helper gives it room for all of them and drains it only
 * after List returns. The tests cover listing order, resume points, match expressions, symbolic
 * links, missing roots, cancellation while blocked on a full queue, ranged reads, and the answers
 * to version and lock questions.
 */
#include "transfer/infra/fs/source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/md5.hpp"
#include "support/md5sum.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/fs/folder_fixture.hpp"

namespace velkor::fs {
namespace {

class SourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Source> NewAt(const std::string& root) {
    auto src = NewSource(root, a_.paths, a_.crypto, a_.os, a_.io);
    EXPECT_TRUE(src);
    return *src;
  }

  // Lists into a roomy queue; the error of List, if any, goes to `err`.
  std::vector<ports::ObjectHeader> List(const ports::ListInput& in, Error* err = nullptr) {
    // A capacity of 10000 exceeds any listing here, so List never blocks on a send and can run on
    // this thread.
    Chan<ports::ObjectHeader> out(10000);
    Error e = NewAt(root_.str())->List(Context::Background(), in, out);
    if (err != nullptr)
      *err = e;
    else
      EXPECT_FALSE(e) << e.Text();
    // Closing after List returns lets the loop below drain what was sent and then stop.
    out.Close();
    std::vector<ports::ObjectHeader> got;
    while (auto h = out.Recv()) got.push_back(std::move(*h));
    return got;
  }

  static std::vector<std::string> Keys(const std::vector<ports::ObjectHeader>& headers) {
    std::vector<std::string> keys;
    for (const auto& h : headers) keys.push_back(h.Key);
    return keys;
  }

  RealAdapters a_;
  testing::TempDir root_;
};

TEST_F(SourceTest, ListsInWalkOrderWithTheFilesDigest) {
  root_.Write("b.txt", "bbb");
  root_.Write("a-b.txt", "");
  root_.Write("a/x.txt", "hello");
  ASSERT_EQ(::mkdir((root_.path() / "empty").c_str(), 0755), 0);
  auto got = List({});
  // Folder entries are walked in name order, and "a" sorts before "a-b.txt", so a's files come
  // first even though '/' sorts after '-' byte by byte. The empty folder yields no key.
  EXPECT_EQ(Keys(got), (std::vector<std::string>{"a/x.txt", "a-b.txt", "b.txt"}));

  const ports::ObjectHeader& x = got[0];
  struct stat st;
  ASSERT_EQ(::stat((root_.path() / "a/x.txt").c_str(), &st), 0);
  EXPECT_EQ(x.Size, 5);
  EXPECT_EQ(x.ETag, testing::Md5sum(root_.str() + "/a/x.txt"));
  // Listing hashes each file, so Md5 equals the ETag.
  EXPECT_EQ(x.Md5, x.ETag);
  EXPECT_EQ(x.ModTime, Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_EQ(x.StorageClass, "FS");
  EXPECT_TRUE(x.Metadata.empty());
  EXPECT_TRUE(x.Tags.empty());
  EXPECT_EQ(x.VersionID, "");
  EXPECT_FALSE(x.IsLatest);
  EXPECT_FALSE(x.IsDeleteMarker);

  const ports::ObjectHeader& empty = got[1];
  EXPECT_EQ(empty.Size, 0);
  // An empty file is still hashed and gets the digest of zero bytes.
  EXPECT_EQ(empty.ETag, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(empty.Md5, empty.ETag);
}

TEST_F(SourceTest, StartAfterAndMatchExpression) {
  root_.Write("a/x.txt", "");
  root_.Write("a/y.bin", "");
  root_.Write("a-b.txt", "");
  root_.Write("b.txt", "");
  root_.Write("c.txt.bak", "");
  struct Case {
    std::string start_after, match;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", "", {"a/x.txt", "a/y.bin", "a-b.txt", "b.txt", "c.txt.bak"}},
      {"a-b.txt", "", {"b.txt", "c.txt.bak"}},
      {"a/x.txt", "", {"a/y.bin", "a-b.txt", "b.txt", "c.txt.bak"}},
      {"gone.txt", "", {}},  // a vanished resume point lists nothing
      {"", R"(\.txt$)", {"a/x.txt", "a-b.txt", "b.txt"}},
      {"", "^a/", {"a/x.txt", "a/y.bin"}},
      {"a/x.txt", R"(\.txt$)", {"a-b.txt", "b.txt"}},
  };
  for (const Case& c : cases) {
    ports::ListInput in;
    in.StartAfter = c.start_after;
    in.MatchExpr = c.match;
    EXPECT_EQ(Keys(List(in)), c.want) << c.start_after << " " << c.match;
  }
}

TEST_F(SourceTest, SidecarsAndPartFilesAreOrdinaryObjects) {
  // A folder that was a destination lists its sidecars and leftovers too.
  root_.Write("a.txt", "x");
  root_.Write("a.txt.md5", Md5Hex("x"));
  root_.Write("b.txt.part", "half");
  root_.Write("c.txt.md5.part", "");
  // No suffix is filtered out: sidecars and part files list like any other file.
  EXPECT_EQ(Keys(List({})),
            (std::vector<std::string>{"a.txt", "a.txt.md5", "b.txt.part", "c.txt.md5.part"}));
}

TEST_F(SourceTest, BadMatchExpressionFailsBeforeListing) {
  root_.Write("a.txt", "");
  ports::ListInput in;
  in.MatchExpr = "(";
  Error err;
  // The expression fails to compile before anything is sent, so the list is empty and err holds
  // the regex message.
  EXPECT_TRUE(List(in, &err).empty());
  EXPECT_NE(err.Text().find("missing )"), std::string::npos) << err.Text();
}

TEST_F(SourceTest, SymbolicLinks) {
  root_.Write("target.txt", "pointed-at content");
  ASSERT_EQ(::symlink("target.txt", (root_.path() / "link.txt").c_str()), 0);
  auto got = List({});
  ASSERT_EQ(Keys(got), (std::vector<std::string>{"link.txt", "target.txt"}));
  EXPECT_EQ(got[0].Size, 10);  // the link itself: "target.txt"
  // The digest is taken through the link, from the target's content.
  EXPECT_EQ(got[0].ETag, Md5Hex("pointed-at content"));

  // A link to a folder is not entered; hashing it fails and ends the listing.
  testing::TempDir other;
  other.Write("inside.txt", "x");
  ASSERT_EQ(::symlink(other.str().c_str(), (root_.path() / "m-dir").c_str()), 0);
  Error err;
  got = List({}, &err);
  // The walk order is link.txt, m-dir, target.txt, so the listing stops at m-dir after sending
  // only link.txt.
  EXPECT_EQ(Keys(got), (std::vector<std::string>{"link.txt"}));
  EXPECT_EQ(platform::os::ErrnoOf(err), EISDIR) << err.Text();
}

TEST_F(SourceTest, MissingRootFailsListAndCheckAccess) {
  auto src = NewAt(root_.str() + "/missing");
  Chan<ports::ObjectHeader> out(1);
  // List returns the stat error itself, which is recognised as not-exist.
  EXPECT_TRUE(platform::os::IsNotExist(src->List(Context::Background(), {}, out)));
  Error err = src->CheckAccess(Context::Background());
  // CheckAccess wraps that error with the root path, and the result still counts as not-exist.
  EXPECT_EQ(err.Text(), "cannot access source path \"" + root_.str() + "/missing\": stat " +
                            root_.str() + "/missing: No such file or directory");
  EXPECT_TRUE(platform::os::IsNotExist(err));
  EXPECT_FALSE(NewAt(root_.str())->CheckAccess(Context::Background()));
}

TEST_F(SourceTest, CancellingReleasesAListingBlockedOnAFullQueue) {
  for (int i = 0; i < 5; ++i) root_.Write("f" + std::to_string(i), "x");
  auto src = NewAt(root_.str());
  auto [ctx, cancel] = WithCancel(Context::Background());
  Chan<ports::ObjectHeader> out(1);  // nobody drains it
  Error err;
  // The second send blocks on the full queue. cancel may also come before List starts, and both
  // ways end in ErrCanceled.
  std::thread lister([&] { err = src->List(ctx, {}, out); });
  cancel();
  lister.join();
  EXPECT_EQ(err, ErrCanceled());
  // At most the one header that fit in the queue remains.
  EXPECT_LE(out.Len(), 1u);
}

TEST_F(SourceTest, OpenWholeFilesAndRanges) {
  std::string content(100, '\0');
  for (int i = 0; i < 100; ++i) content[i] = static_cast<char>(i);
  root_.Write("dir/f.bin", content);
  auto src = NewAt(root_.str());
  struct Case {
    std::optional<ports::ByteRange> range;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, content},
      {ports::ByteRange{10, 19}, content.substr(10, 10)},
      {ports::ByteRange{10, 0}, content.substr(10)},
      {ports::ByteRange{0, 0}, content},
      {ports::ByteRange{0, -1}, content},
      {ports::ByteRange{99, 99}, content.substr(99)},
  };
  for (const Case& c : cases) {
    auto opened = src->Open(Context::Background(), "dir/f.bin", c.range);
    ASSERT_TRUE(opened) << opened.error().Text();
    auto got = ReadAll(*opened->Body);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << (c.range ? c.range->Start : -1);
    EXPECT_EQ(opened->Header.Key, "dir/f.bin");
    // Size is always the whole file's 100 bytes, whatever the range.
    EXPECT_EQ(opened->Header.Size, 100);
    EXPECT_EQ(opened->Header.StorageClass, "FS");
    // Open does not hash, so ETag is empty.
    EXPECT_EQ(opened->Header.ETag, "");
    EXPECT_FALSE(opened->Body->Close());
  }

  auto missing = src->Open(Context::Background(), "dir/missing", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::os::IsNotExist(missing.error()));
}

TEST_F(SourceTest, VersionQuestionsAsAFileSystemAnswersThem) {
  root_.Write("a.txt", "x");
  auto src = NewAt(root_.str());
  const Context ctx = Context::Background();
  EXPECT_TRUE(Is(src->OpenVersion(ctx, "a.txt", "v1", std::nullopt).error(),
                 ports::ErrVersioningNotSupported()));
  EXPECT_TRUE(Is(src->ServerTime(ctx).error(), ports::ErrVersioningNotSupported()));
  // A file has no lock, so the answer is an empty lock, not an error.
  auto lock = src->GetObjectLock(ctx, "a.txt", "null");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->RetentionMode, "");
  EXPECT_TRUE(lock->RetainUntilDate.IsZero());
  EXPECT_EQ(lock->LegalHold, "");
}

TEST(NewSourceTest, NamesTheMissingPart) {
  RealAdapters a;
  EXPECT_EQ(NewSource("", a.paths, a.crypto, a.os, a.io).error().Text(), "root path is required");
  EXPECT_EQ(NewSource("/r", nullptr, a.crypto, a.os, a.io).error().Text(),
            "path adapter is required");
  // Unlike NewSink, NewSource requires the crypto adapter and takes it as the second argument.
  EXPECT_EQ(NewSource("/r", a.paths, nullptr, a.os, a.io).error().Text(),
            "crypto adapter is required");
  EXPECT_EQ(NewSource("/r", a.paths, a.crypto, nullptr, a.io).error().Text(),
            "os adapter is required");
  EXPECT_EQ(NewSource("/r", a.paths, a.crypto, a.os, nullptr).error().Text(),
            "io adapter is required");
}

}  // namespace
}  // namespace velkor::fs
