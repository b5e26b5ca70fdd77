/*
 * Tests AdapterImpl's file system calls against a temporary directory: folder creation, whole-file
 * writes and reads, rename, remove, and stat with and without following links. The errors these
 * calls return carry enough for IsNotExist and ErrnoOf to classify them, and their text names the
 * system call and the path.
 */
#include "platform/os/os.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace velkor::platform::os {
namespace {

TEST(OsAdapterTest, MkdirAllCreatesEveryLevelAndAcceptsAnExistingFolder) {
  testing::TempDir dir;
  AdapterImpl os;
  // The doubled and trailing slashes must not create an empty level or fail.
  const std::string deep = dir.str() + "/a/b//c/";
  ASSERT_FALSE(os.MkdirAll(deep, 0755));
  auto info = os.Stat(dir.str() + "/a/b/c");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsDir());
  // Running MkdirAll again over folders that already exist succeeds.
  EXPECT_FALSE(os.MkdirAll(deep, 0755));

  dir.Write("file", "x");
  Error err = os.MkdirAll(dir.str() + "/file/sub", 0755);
  // Creating under a regular file fails with ENOTDIR, which ErrnoOf recovers from the returned
  // error.
  EXPECT_EQ(ErrnoOf(err), ENOTDIR) << err.Text();
}

TEST(OsAdapterTest, WriteReadRenameRemove) {
  testing::TempDir dir;
  AdapterImpl os;
  const std::string a = dir.str() + "/a", b = dir.str() + "/b";
  ASSERT_FALSE(os.WriteFile(a, "first", 0644));
  ASSERT_FALSE(os.WriteFile(b, "second, longer", 0644));
  // Shorter text written over longer text leaves no tail of "second, longer".
  ASSERT_FALSE(os.WriteFile(b, "third", 0644));  // truncates
  auto text = os.ReadFile(b);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "third");

  // Rename replaces an existing target, and the source name no longer exists afterwards.
  ASSERT_FALSE(os.Rename(a, b));  // replaces the target
  EXPECT_EQ(dir.Read("b"), "first");
  EXPECT_TRUE(os.IsNotExist(os.Stat(a).error()));

  ASSERT_FALSE(os.Remove(b));
  Error err = os.Remove(b);
  EXPECT_TRUE(os.IsNotExist(err));
  // IsNotExist sees through Wrap, but a plain error whose text merely matches is not a not-exist
  // error.
  EXPECT_TRUE(os.IsNotExist(Wrap(err, "outer")));
  EXPECT_FALSE(os.IsNotExist(Error::New("no such file or directory")));
}

TEST(OsAdapterTest, StatFollowsLinksAndLstatDoesNot) {
  testing::TempDir dir;
  dir.Write("target", "12345");
  ASSERT_EQ(::symlink("target", (dir.path() / "link").c_str()), 0);
  AdapterImpl os;
  auto followed = os.Stat(dir.str() + "/link");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->IsRegular());
  EXPECT_EQ(followed->Size, 5);
  auto itself = os.Lstat(dir.str() + "/link");
  ASSERT_TRUE(itself);
  EXPECT_TRUE(itself->IsSymlink());
}

TEST(OsAdapterTest, ErrorsNameTheCallAndThePath) {
  AdapterImpl os;
  auto missing = os.ReadFile("/nonexistent-velkor/x");
  ASSERT_FALSE(missing);
  // The text starts with the system call, "open", not with ReadFile, followed by the path and the
  // system's message.
  EXPECT_EQ(missing.error().Text(), "open /nonexistent-velkor/x: No such file or directory");
}

}  // namespace
}  // namespace velkor::platform::os
