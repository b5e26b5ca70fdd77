/*
 * Tests path handling in two layers. Clean rewrites paths as text only, never touching the disk.
 * FilepathAdapterImpl builds Join, Dir and Rel on that lexical cleaning. WalkDir, DirEntry::Info
 * and EvalSymlinks work on the real file system, inside a fresh temporary directory for each test.
 */
#include "platform/fs/path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace velkor::platform::fs {
namespace {

TEST(CleanTest, LexicalRules) {
  // Each pair is an input and its cleaned form. For "a/b/../../../c", the two ".." remove b and a,
  // and the third has nothing left to remove in a relative path, so it stays, giving "../c". At
  // the root, ".." is dropped, so "/.." is "/". Names that only begin or end with two dots, such
  // as "..a" and "..b", are plain names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/b/../../../c", "../c"},
      {"/a/b/../c", "/a/c"},
      {"..a/b", "..a/b"},
      {"a/..b", "a/..b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(FilepathAdapterTest, JoinNeverDropsTheLeftSide) {
  FilepathAdapterImpl p;
  // A leading slash on a later part does not restart the path; it is joined under /root. Cleaning
  // the joined text can still climb out of the left side, so "/root/a/../../x" becomes "/x".
  EXPECT_EQ(p.Join({"/root", "/etc/passwd"}), "/root/etc/passwd");
  EXPECT_EQ(p.Join({"/root", "a/../../x"}), "/x");
  EXPECT_EQ(p.Join({"/root", ""}), "/root");
  // Empty parts are skipped, and all-empty input gives an empty string rather than ".".
  EXPECT_EQ(p.Join({"", ""}), "");
  EXPECT_EQ(p.Join({"a", "b/", "c"}), "a/b/c");
}

TEST(FilepathAdapterTest, Dir) {
  FilepathAdapterImpl p;
  EXPECT_EQ(p.Dir("a"), ".");
  EXPECT_EQ(p.Dir("/a"), "/");
  EXPECT_EQ(p.Dir("/r/docs/a.txt"), "/r/docs");
  // The trailing slash makes the last element empty, so the directory is "a//b", cleaned to "a/b".
  EXPECT_EQ(p.Dir("a//b/"), "a/b");
}

TEST(FilepathAdapterTest, Rel) {
  FilepathAdapterImpl p;
  // Each tuple is base, target and expected result; "/r/a/c" to "/r" climbs two levels, giving
  // "../..".
  const std::vector<std::tuple<std::string, std::string, std::string>> ok = {
      {"/r", "/r", "."},        {"/r", "/r/a/b", "a/b"},   {"/r/", "/r/a", "a"},
      {"/r/a", "/r/b", "../b"}, {"/r/a/c", "/r", "../.."}, {"a", "a/b", "b"},
      {".", "a/b", "a/b"},      {"/", "/a", "a"},
  };
  for (const auto& [base, target, want] : ok) {
    auto rel = p.Rel(base, target);
    ASSERT_TRUE(rel) << base << " " << target << ": " << rel.error().Text();
    EXPECT_EQ(*rel, want) << base << " " << target;
  }
  // An absolute and a relative path can't be related, and neither can a base starting with "..",
  // whose real name lexical rules can't know.
  EXPECT_FALSE(p.Rel("/r", "a"));
  EXPECT_FALSE(p.Rel("../a", "b"));
}

TEST(FilepathAdapterTest, WalkDirVisitsInByteOrderWithoutFollowingLinks) {
  testing::TempDir dir;
  dir.Write("b.txt", "");
  dir.Write("a-b.txt", "");
  dir.Write("a/x.txt", "");
  dir.Write("A", "");
  // The link points at directory a; the walk must report it as a link and not descend, so x.txt is
  // seen once.
  ASSERT_EQ(::symlink((dir.path() / "a").c_str(), (dir.path() / "link").c_str()), 0);
  FilepathAdapterImpl p;
  std::vector<std::string> seen;
  Error err = p.WalkDir(
      dir.str() + "/",
      [&](const std::string& path, const DirEntry* e, const Error& walk_err) -> Error {
        EXPECT_FALSE(walk_err) << walk_err.Text();
        // The root gives an empty relative name, so it is recorded as "/".
        std::string rel = path.size() > dir.str().size() ? path.substr(dir.str().size() + 1) : "";
        seen.push_back(rel + (e->IsDir() ? "/" : "") + (S_ISLNK(e->Type()) ? "@" : ""));
        return Error();
      });
  EXPECT_FALSE(err);
  // Entries are ordered by name within their directory, not by full path, so the subtree of "a"
  // comes before "a-b.txt", even though the full path "a-b.txt" sorts before "a/x.txt". Uppercase
  // "A" sorts before lowercase names.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"/", "A", "a/", "a/x.txt", "a-b.txt", "b.txt", "link@"}));
}

TEST(FilepathAdapterTest, WalkDirReportsErrorsToTheCallback) {
  testing::TempDir dir;
  dir.Write("a.txt", "");
  dir.Write("b.txt", "");
  FilepathAdapterImpl p;

  int calls = 0;
  Error err = p.WalkDir(dir.str() + "/missing",
                        [&](const std::string&, const DirEntry* e, const Error& walk_err) {
                          ++calls;
                          EXPECT_EQ(e, nullptr);
                          return walk_err;
                        });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(err);

  // A callback error ends the walk at once.
  std::vector<std::string> names;
  const Error stop = Error::New("stop");
  // The root is visited first, then a.txt, whose error ends the walk at two names, so b.txt is
  // never visited.
  err = p.WalkDir(dir.str(), [&](const std::string&, const DirEntry* e, const Error&) -> Error {
    names.push_back(e->Name());
    return e->Name() == "a.txt" ? stop : Error();
  });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(names.size(), 2u);
}

TEST(FilepathAdapterTest, DirEntryInfoDescribesTheLinkItself) {
  testing::TempDir dir;
  dir.Write("target.txt", std::string(1000, 'x'));
  ASSERT_EQ(::symlink("target.txt", (dir.path() / "link").c_str()), 0);
  // The entry is built directly with the link's type, so Info must use lstat-style data about the
  // link itself.
  DirEntry entry((dir.path() / "link").string(), "link", S_IFLNK);
  auto info = entry.Info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsSymlink());
  EXPECT_EQ(info->Size, 10);  // the length of "target.txt"
}

TEST(FilepathAdapterTest, EvalSymlinks) {
  testing::TempDir dir;
  dir.Write("real/f", "");
  ASSERT_EQ(::symlink((dir.path() / "real").c_str(), (dir.path() / "link").c_str()), 0);
  FilepathAdapterImpl p;
  // The temporary directory's own path may pass through a link, so the expected result is built
  // from its resolved form.
  auto real_dir = p.EvalSymlinks(dir.str());
  ASSERT_TRUE(real_dir);
  auto got = p.EvalSymlinks(dir.str() + "/link/f");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *real_dir + "/real/f");
  // A path that does not exist can't be resolved and fails.
  EXPECT_FALSE(p.EvalSymlinks(dir.str() + "/missing"));
}

}  // namespace
}  // namespace velkor::platform::fs
