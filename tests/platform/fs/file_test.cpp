/*
 * Tests FileAdapterImpl on both sides: as a factory whose Create and Open return an adapter
 * holding an open file, and as an adapter whose Stat, Seek, File and Close work on that file.
 * Create truncates and can write, and Open is read-only. A second Close reports os::ErrClosed. A
 * default-constructed adapter with no file fails every call.
 */
#include "platform/fs/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/os.hpp"
#include "support/temp_dir.hpp"

namespace velkor::platform::fs {
namespace {

TEST(FileAdapterTest, CreateTruncatesAnExistingFile) {
  testing::TempDir dir;
  // The old content is longer than the text written later, so if Create did not truncate, a tail
  // of it would remain after "new".
  dir.Write("f", "old content");
  FileAdapterImpl factory;
  auto file = factory.Create(dir.str() + "/f");
  ASSERT_TRUE(file);
  auto info = (*file)->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size, 0);
  EXPECT_EQ(info->Name, "f");
  ASSERT_TRUE((*file)->File()->Write(std::span<const char>("new", 3)).err.ok());
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ(dir.Read("f"), "new");
}

TEST(FileAdapterTest, OpenIsReadOnlyAndSeeks) {
  testing::TempDir dir;
  dir.Write("f", "0123456789");
  FileAdapterImpl factory;
  auto file = factory.Open(dir.str() + "/f");
  ASSERT_TRUE(file);
  EXPECT_TRUE((*file)->File()->Write(std::span<const char>("x", 1)).err);
  // Seeking 3 back from the end of the 10-byte file lands at offset 7, so the rest read is "789".
  auto pos = (*file)->Seek(-3, Whence::kEnd);
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, 7);
  auto rest = ReadAll(*(*file)->File());
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "789");
  ASSERT_FALSE((*file)->Close());
  EXPECT_TRUE(Is((*file)->Close(), os::ErrClosed()));

  auto missing = factory.Open(dir.str() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(os::IsNotExist(missing.error()));
}

TEST(FileAdapterTest, WithoutAFileEveryOperationFails) {
  FileAdapterImpl none;
  // With no file, Close reports os::ErrInvalid, while Stat and Seek report os::ErrClosed.
  EXPECT_EQ(none.Close(), os::ErrInvalid());
  EXPECT_EQ(none.Stat().error(), os::ErrClosed());
  EXPECT_EQ(none.Seek(0, Whence::kStart).error(), os::ErrClosed());
  EXPECT_EQ(none.File(), nullptr);
}

}  // namespace
}  // namespace velkor::platform::fs
