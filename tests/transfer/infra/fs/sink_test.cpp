/*
 * Tests the folder sink, which stores each object as a file below a root. Put writes the body to a
 * ".part" file beside the target and renames it into place. WriteChecksum writes an MD5 sidecar
 * named after the object, and Stat prefers that sidecar over hashing the file. The tests check the
 * resulting tree, file modes and digests, that failed or cancelled writes leave the old file and
 * no leftovers, that versioning, multipart and lock calls are refused or ignored, and that
 * parallel writers to one path never interleave their bytes.
 */
#include "transfer/infra/fs/sink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/md5.hpp"
#include "support/md5sum.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/fs/folder_fixture.hpp"

namespace velkor::fs {
namespace {

namespace stdfs = std::filesystem;

// Gives its text, then fails; optionally cancels a context before failing.
class BrokenBody : public Reader {
 public:
  BrokenBody(std::string text, Error err, CancelFunc cancel = nullptr)
      : text_(std::move(text)), err_(err), cancel_(std::move(cancel)) {}
  // The first call copies the whole text into buf in one read. Every later call either cancels and
  // reports zero bytes read, or returns err_.
  IoResult Read(std::span<char> buf) override {
    if (!done_) {
      done_ = true;
      std::copy(text_.begin(), text_.end(), buf.begin());
      return {text_.size(), Error()};
    }
    if (cancel_) {
      cancel_();
      return {0, Error()};  // the sink must notice the context on its own
    }
    return {0, err_};
  }

 private:
  std::string text_;
  Error err_;
  CancelFunc cancel_;
  bool done_ = false;
};

// Every entry below a folder, recursively, as relative paths.
std::vector<std::string> Tree(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    out.push_back(stdfs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SinkTest : public ::testing::Test {
 protected:
  Result<ports::ObjectHeader> Put(const std::string& key, const std::string& body,
                                  bool overwrite = false) {
    StringReader r(body);
    // The declared length is the body's true size, and metadata and tags are empty.
    return sink_->Put(ctx_, key, r, static_cast<int64_t>(body.size()), {}, {}, overwrite);
  }

  RealAdapters a_;
  testing::TempDir root_;
  Context ctx_ = Context::Background();
  // Built from root_ and a_, which are declared above and therefore already exist. Moving this
  // member up would use them before they are constructed.
  std::shared_ptr<Sink> sink_ = *NewSink(root_.str(), a_.paths, a_.os, a_.io, a_.crypto);
};

TEST_F(SinkTest, PutCreatesFoldersAndRenamesThePartFileIntoPlace) {
  auto h = Put("docs/a.txt", "hello");
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(root_.Read("docs/a.txt"), "hello");
  // Only the folder and the object remain, so the part file was renamed away.
  EXPECT_EQ(Tree(root_.path()), (std::vector<std::string>{"docs", "docs/a.txt"}));
  EXPECT_EQ(h->Key, "docs/a.txt");
  EXPECT_EQ(h->Size, 5);
  EXPECT_EQ(h->ETag, testing::Md5sum(root_.str() + "/docs/a.txt"));
  // Md5 stays empty because no sidecar was written. ETag is the digest of the bytes on disk.
  EXPECT_EQ(h->Md5, "");
  EXPECT_EQ(h->StorageClass, "");
  EXPECT_EQ(h->VersionID, "");
  struct stat st;
  ASSERT_EQ(::stat((root_.path() / "docs/a.txt").c_str(), &st), 0);
  // ModTime carries the file's mtime down to the nanosecond.
  EXPECT_EQ(h->ModTime, Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

TEST_F(SinkTest, PutReplacesAnExistingFileWhateverOverwriteSays) {
  for (bool overwrite : {false, true}) {
    // The second body is shorter than the first. Reading back exactly "second" shows the old file
    // was replaced, not overwritten in place.
    const std::string body = overwrite ? "second" : "first, longer";
    ASSERT_TRUE(Put("a.txt", body, overwrite));
    EXPECT_EQ(root_.Read("a.txt"), body);
  }
  // A cleaned key lands on its clean path.
  ASSERT_TRUE(Put("a/../b.txt", "bee"));
  EXPECT_EQ(root_.Read("b.txt"), "bee");
  // No folder "a" was created for the cleaned key.
  EXPECT_EQ(Tree(root_.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(SinkTest, PermissionsBeforeTheUmask) {
  // With umask 0, the stat modes are exactly those the sink asks for: 0755 for folders, 0666 for
  // objects and 0644 for sidecars.
  const mode_t saved = ::umask(0);
  ASSERT_TRUE(Put("dir/obj", "x"));
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "dir/obj", Md5Hex("x")));
  ::umask(saved);
  auto mode = [&](const char* rel) {
    struct stat st;
    EXPECT_EQ(::stat((root_.path() / rel).c_str(), &st), 0) << rel;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode("dir"), 0755u);
  EXPECT_EQ(mode("dir/obj"), 0666u);
  EXPECT_EQ(mode("dir/obj.md5"), 0644u);
}

TEST_F(SinkTest, LargeBodiesHashTheBytesWritten) {
  std::string body(5 * 1024 * 1024 + 3, '\0');
  // The byte pattern depends on position, so any chunk that is written twice, dropped or out of
  // order changes the digest. The size, 5 MiB + 3, is not a whole number of MiB.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + (i >> 11));
  auto h = Put("big.bin", body);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Size, static_cast<int64_t>(body.size()));
  EXPECT_EQ(h->ETag, testing::Md5sum(root_.str() + "/big.bin"));
}

TEST_F(SinkTest, FailedOrCancelledPutLeavesTheOldFileAndNoPart) {
  ASSERT_TRUE(Put("k.txt", "old"));
  const Error boom = Error::New("connection reset");
  BrokenBody broken(std::string(1000, 'n'), boom);
  // The declared length is 2000, but only 1000 bytes arrive before the failure.
  auto h = sink_->Put(ctx_, "k.txt", broken, 2000, {}, {}, true);
  ASSERT_FALSE(h);
  // The reader's error comes back unchanged, not wrapped.
  EXPECT_EQ(h.error(), boom);
  EXPECT_EQ(root_.Read("k.txt"), "old");

  auto [ctx, cancel] = WithCancel(Context::Background());
  // This reader cancels ctx and then returns zero bytes with no error. Only the sink's own context
  // check can stop the write.
  BrokenBody cancelled(std::string(1000, 'n'), Error(), cancel);
  h = sink_->Put(ctx, "new.txt", cancelled, 2000, {}, {}, true);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), ErrCanceled());
  // Neither new.txt nor any part file is left behind.
  EXPECT_EQ(Tree(root_.path()), (std::vector<std::string>{"k.txt"}));
}

TEST_F(SinkTest, PutOntoAFolderFailsWithoutLeftovers) {
  ASSERT_TRUE(Put("d/inner.txt", "x"));
  // Putting an object where a folder stands fails and leaves the folder and its content as they
  // were.
  EXPECT_FALSE(Put("d", "cannot replace a folder"));
  EXPECT_EQ(Tree(root_.path()), (std::vector<std::string>{"d", "d/inner.txt"}));

  // Folders where the part files would go are left alone, and so is the
  // earlier sidecar.
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "e", Md5Hex("old")));
  stdfs::create_directories(root_.path() / "e.part");
  stdfs::create_directories(root_.path() / "e.md5.part");
  // With e.part being a folder, Put cannot write its part file and fails. The same holds for
  // WriteChecksum with e.md5.part.
  EXPECT_FALSE(Put("e", "x"));
  EXPECT_TRUE(sink_->WriteChecksum(ctx_, "e", Md5Hex("new")));
  // The old sidecar survives, and the blocking folders are not removed.
  EXPECT_EQ(root_.Read("e.md5"), Md5Hex("old"));
  EXPECT_EQ(Tree(root_.path()),
            (std::vector<std::string>{"d", "d/inner.txt", "e.md5", "e.md5.part", "e.part"}));
}

TEST_F(SinkTest, ChecksumSidecarRoundTrip) {
  const std::string md5 = Md5Hex("content");
  ASSERT_TRUE(Put("dir/obj", "content"));
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "dir/obj", md5));
  EXPECT_EQ(root_.Read("dir/obj.md5"), md5);  // exactly 32 hex digits, no line end
  EXPECT_EQ(md5.size(), 32u);
  EXPECT_EQ(md5.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Tree(root_.path()), (std::vector<std::string>{"dir", "dir/obj", "dir/obj.md5"}));

  auto st = sink_->Stat(ctx_, "dir/obj");
  ASSERT_TRUE(st && *st);
  // With a sidecar present, ETag and Md5 both come from it rather than from hashing.
  EXPECT_EQ((*st)->ETag, md5);
  EXPECT_EQ((*st)->Md5, md5);
  EXPECT_EQ((*st)->Size, 7);

  // The sidecar is trusted as written, without its line end.
  root_.Write("dir/obj.md5", "0123456789abcdef0123456789abcdef\n");
  // A trailing line end in a sidecar is dropped when it is read.
  st = sink_->Stat(ctx_, "dir/obj");
  EXPECT_EQ((*st)->ETag, "0123456789abcdef0123456789abcdef");

  // A sidecar may be written before its object exists.
  ASSERT_FALSE(sink_->WriteChecksum(ctx_, "other/x", md5));
  EXPECT_EQ(root_.Read("other/x.md5"), md5);
}

TEST_F(SinkTest, StatWithoutSidecarHashesTheFile) {
  ASSERT_TRUE(Put("a.bin", "abc"));
  auto st = sink_->Stat(ctx_, "a.bin");
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->Md5, testing::Md5sum(root_.str() + "/a.bin"));
  // A sidecar holding only whitespace counts as absent, so Md5 falls back to hashing "abc".
  root_.Write("a.bin.md5", " \n");  // blank sidecar: hash instead
  EXPECT_EQ((*sink_->Stat(ctx_, "a.bin"))->Md5, Md5Hex("abc"));

  // The crypto adapter is optional. Without it, Stat cannot hash and leaves Md5 empty.
  auto no_crypto = *NewSink(root_.str(), a_.paths, a_.os, a_.io, nullptr);
  EXPECT_EQ((*no_crypto->Stat(ctx_, "a.bin"))->Md5, "");

  // A missing key is a success that holds no header, not an error.
  auto missing = sink_->Stat(ctx_, "missing/a.bin");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto versions = sink_->ListVersions(ctx_, "missing");
  ASSERT_TRUE(versions);
  EXPECT_TRUE(versions->empty());
  // An existing file is its own single version.
  versions = sink_->ListVersions(ctx_, "a.bin");
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].Key, "a.bin");
}

TEST_F(SinkTest, WhatAFolderCannotDo) {
  const Context& c = ctx_;
  StringReader body("x");
  EXPECT_TRUE(Is(sink_->AbortMultipart(c, "k", "u"), ports::ErrMultipartNotSupported()));
  EXPECT_TRUE(
      Is(sink_->CompleteMultipart(c, "k", "u", {}).error(), ports::ErrMultipartNotSupported()));
  EXPECT_TRUE(Is(sink_->CreateMultipart(c, "k", 1, {}, {}, false).error(),
                 ports::ErrMultipartNotSupported()));
  EXPECT_TRUE(Is(sink_->ListParts(c, "k", "u", 1000).error(), ports::ErrMultipartNotSupported()));
  EXPECT_TRUE(
      Is(sink_->UploadPart(c, "k", "u", 1, body, 1).error(), ports::ErrMultipartNotSupported()));
  EXPECT_EQ(sink_->PutDeleteMarker(c, "k").error().Text(),
            "delete markers not supported for filesystem sink");
  EXPECT_EQ(sink_->StatVersion(c, "k", "v").error().Text(),
            "versioning not supported for filesystem sink");
  EXPECT_EQ(sink_->WriteVersionedChecksum(c, "k", "v", Md5Hex("")).Text(),
            "versioned checksums not supported for filesystem sink");
  // Retention, legal hold and tags are accepted and do nothing, while the versioned calls above
  // fail.
  EXPECT_FALSE(sink_->SetRetention(c, "k", "v", "GOVERNANCE", Instant::FromUnix(1)));
  EXPECT_FALSE(sink_->SetLegalHold(c, "k", "v", "ON"));
  EXPECT_FALSE(sink_->PutVersionTags(c, "k", "v", {{"a", "b"}}));
  // Asking for versioning does not enable it: IsVersioningSupported still reports false.
  sink_->SetVersioned(true);
  EXPECT_FALSE(sink_->IsMultipartSupported());
  EXPECT_FALSE(sink_->IsVersioningSupported());
  EXPECT_FALSE(sink_->IsObjectLockSupported());
  EXPECT_EQ(sink_->IsObjectLockEnabled(c), false);
  EXPECT_TRUE(sink_->IsKeySupported("any/ordinary key.txt"));
  // None of these calls touched the disk.
  EXPECT_TRUE(Tree(root_.path()).empty());
}

TEST_F(SinkTest, ConcurrentWritesToOnePathNeverMixTheirBytes) {
  // Keys that clean to one path, and a key whose ".part" file is another
  // key's object, written at once by many workers.
  const std::vector<std::string> aliases = {"b.bin", "./b.bin", "x/../b.bin", "b.bin.part"};
  constexpr int kRounds = 8;
  constexpr size_t kSize = 2 * 1024 * 1024 + 17;
  std::vector<std::thread> workers;
  // One slot per worker, so no two threads write the same string.
  std::vector<std::string> errors(aliases.size());
  for (size_t w = 0; w < aliases.size(); ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        // Each worker writes only the letter 'A' + w, so a file holding two letters would reveal
        // mixed writes.
        const std::string body(kSize, static_cast<char>('A' + w));
        StringReader r(body);
        auto h = sink_->Put(ctx_, aliases[w], r, kSize, {}, {}, true);
        if (!h)
          errors[w] = h.error().Text();
        else if (h->ETag != Md5Hex(body))
          errors[w] = "wrong digest";
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // Each file holds one writer's bytes only. (A later write of "b.bin" may
  // replace the object "b.bin.part" through its part file; that is the price
  // of the ".part" naming, but never a mix.)
  auto uniform = [&](const std::string& rel, const std::string& allowed) {
    const std::string got = root_.Read(rel);
    return got.size() == kSize && allowed.find(got[0]) != std::string::npos &&
           got.find_first_not_of(got[0]) == std::string::npos;
  };
  EXPECT_TRUE(uniform("b.bin", "ABC"));
  const auto tree = Tree(root_.path());
  // b.bin.part may be gone at the end if a later b.bin write used that path for its part file, so
  // it is checked only when present.
  if (tree.size() == 2) {
    EXPECT_TRUE(uniform("b.bin.part", "D"));
  }
  EXPECT_EQ(tree[0], "b.bin");
  // At most b.bin and b.bin.part remain, so no other part file is left.
  EXPECT_LE(tree.size(), 2u);
}

TEST(NewSinkTest, NamesTheMissingPart) {
  RealAdapters a;
  EXPECT_EQ(NewSink("", a.paths, a.os, a.io, a.crypto).error().Text(), "root path is required");
  EXPECT_EQ(NewSink("/r", nullptr, a.os, a.io, a.crypto).error().Text(),
            "path adapter is required");
  EXPECT_EQ(NewSink("/r", a.paths, nullptr, a.io, a.crypto).error().Text(),
            "os adapter is required");
  EXPECT_EQ(NewSink("/r", a.paths, a.os, nullptr, a.crypto).error().Text(),
            "io adapter is required");
  // Crypto is the only optional adapter.
  EXPECT_TRUE(NewSink("/r", a.paths, a.os, a.io, nullptr));
}

}  // namespace
}  // namespace velkor::fs
