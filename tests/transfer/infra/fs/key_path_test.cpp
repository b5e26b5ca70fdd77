/*
 * Tests that object keys given to the folder sink and source resolve only to paths below the
 * endpoint's root. JoinKey checks this lexically, and KeyPath checks it on disk, including
 * symbolic links. The fixture builds a root whose links point outside it. Every sink and source
 * operation is then tried with keys that escape through dots, absolute paths, an embedded NUL or
 * those links, and a snapshot of the whole parent folder shows that nothing was written.
 */
#include "transfer/infra/fs/key_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/io.hpp"
#include "platform/quote.hpp"
#include "support/temp_dir.hpp"
#include "transfer/infra/fs/folder_fixture.hpp"
#include "transfer/infra/fs/sink.hpp"
#include "transfer/infra/fs/source.hpp"

namespace velkor::fs {
namespace {

namespace stdfs = std::filesystem;

// Every entry below a folder with its content, to prove nothing changed.
std::vector<std::string> Snapshot(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::end(it); ++it) {
    std::string line = stdfs::relative(it->path(), dir).string();
    // Links are checked before is_regular_file, which would follow them. Recursion stays off at a
    // link, so the snapshot records the link and its target text, never the linked folder's
    // contents.
    if (it->is_symlink()) {
      line += " -> " + stdfs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      line += " = " + std::to_string(it->file_size());
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// parent/
//   root/          the endpoint's folder; root/out is a link to ../outside
//   outside/secret.txt
class HostileKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_.Write("outside/secret.txt", "secret");
    parent_.Write("root/inside/ok.txt", "ok");
    ASSERT_EQ(::symlink((parent_.path() / "outside").c_str(), (root() / "out").c_str()), 0);
    // A relative target, resolving from root/inside up through root to parent/outside.
    ASSERT_EQ(::symlink("../../outside", (root() / "inside/up").c_str()), 0);
  }
  stdfs::path root() const { return parent_.path() / "root"; }

  RealAdapters a_;
  testing::TempDir parent_;
};

TEST_F(HostileKeyTest, EveryOperationRefusesKeysOutsideOrAtTheRoot) {
  // The first six keys escape or name the root lexically. "a\0b" carries an embedded NUL, and
  // "../root/../outside/secret.txt" cleans to a path outside the root. The last four keys only
  // leave through the links "out" and "inside/up".
  const std::vector<std::string> keys = {
      "../x",
      "a/../../x",
      "/etc/passwd",
      ".",
      "",
      "a/..",
      std::string("a\0b", 3),
      "../root/../outside/secret.txt",
      "out/secret.txt",
      "out/new.txt",
      "inside/up/secret.txt",
      "out/deeper/new.txt",
  };
  auto sink = *NewSink(root().string(), a_.paths, a_.os, a_.io, a_.crypto);
  auto source = *NewSource(root().string(), a_.paths, a_.crypto, a_.os, a_.io);
  const Context ctx = Context::Background();
  const auto before = Snapshot(parent_.path());

  for (const std::string& key : keys) {
    SCOPED_TRACE(Quote(key));
    StringReader body("pwned");
    auto put = sink->Put(ctx, key, body, 5, {}, {}, true);
    ASSERT_FALSE(put);
    EXPECT_NE(put.error().Text().find("invalid object key"), std::string::npos)
        << put.error().Text();
    // WriteChecksum returns an Error, so true here means the call was refused.
    EXPECT_TRUE(sink->WriteChecksum(ctx, key, "0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(sink->Stat(ctx, key));
    EXPECT_FALSE(sink->ListVersions(ctx, key));
    EXPECT_FALSE(source->Open(ctx, key, std::nullopt));
  }
  // The snapshot is unchanged, so no refused call created, changed or removed anything.
  EXPECT_EQ(Snapshot(parent_.path()), before);

  // Keys that can never name a file below the root are not supported at all;
  // the links are only found when the folder is looked at.
  for (const char* key : {"../x", "/etc/passwd", ".", "", "a/.."}) {
    EXPECT_FALSE(sink->IsKeySupported(key)) << key;
  }
  EXPECT_FALSE(sink->IsKeySupported(std::string("a\0b", 3)));
}

TEST_F(HostileKeyTest, LinksThatStayInsideTheRootAreFollowed) {
  ASSERT_EQ(::symlink("inside", (root() / "alias").c_str()), 0);
  auto sink = *NewSink(root().string(), a_.paths, a_.os, a_.io, a_.crypto);
  StringReader body("via alias");
  ASSERT_TRUE(sink->Put(Context::Background(), "alias/new.txt", body, 9, {}, {}, true));
  EXPECT_EQ(parent_.Read("root/inside/new.txt"), "via alias");

  // The last element may itself be a link, as listed files can be.
  auto path = KeyPath(*a_.paths, *a_.os, root().string(), "out");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (root() / "out").string());
}

TEST(JoinKeyTest, CleansIntoTheRoot) {
  platform::fs::FilepathAdapterImpl paths;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "/r/a.txt"}, {"a/../b.txt", "/r/b.txt"}, {"./a//b/", "/r/a/b"},
      {"..a", "/r/..a"},     {"a/b/../../c", "/r/c"},
  };
  for (const auto& [key, want] : cases) {
    // Keys are cleaned before joining: "./a//b/" loses its dots, doubled slash and trailing slash,
    // and "..a" is an ordinary name.
    auto got = JoinKey(paths, "/r/", key);
    ASSERT_TRUE(got) << key << ": " << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(*JoinKey(paths, "/", "etc"), "/etc");
  EXPECT_FALSE(JoinKey(paths, "/", ".."));
  // A relative root "." gives a relative result with no "./" prefix, and it still refuses keys
  // that climb above it.
  EXPECT_EQ(*JoinKey(paths, ".", "a/b"), "a/b");
  EXPECT_FALSE(JoinKey(paths, ".", "../a"));
  EXPECT_EQ(JoinKey(paths, "/r", "../x").error().Text(),
            "invalid object key \"../x\": does not name a file below the root");
}

}  // namespace
}  // namespace velkor::fs
