/*
 * Checks MD5 hashing in two forms. CryptoAdapterImpl::ComputeMD5 hashes a file by path, and its
 * digest must equal the md5sum helper's for files of many sizes. For missing paths and directories
 * it returns errors that os::IsNotExist and os::ErrnoOf recognise. PipelinedMd5 takes a stream of
 * writes under an inline limit and must give the same digest as Md5Hex over all the bytes,
 * whatever the limit.
 */
#include "platform/crypto/md5.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/os/file.hpp"
#include "support/md5sum.hpp"
#include "support/temp_dir.hpp"

namespace velkor::platform::crypto {
namespace {

TEST(CryptoAdapterTest, ComputeMD5AgreesWithMd5sumAcrossBufferBoundaries) {
  testing::TempDir dir;
  CryptoAdapterImpl crypto;
  constexpr size_t kMiB = 1 << 20;
  // Sizes sit at zero, one byte and just around multiples of 1 MiB, so an empty file, a partial
  // final chunk and exact multiples are all hashed.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7}) {
    std::string content(size, '\0');
    // The filler bytes vary with position, so a chunk that was skipped, repeated or reordered
    // would change the digest.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    const std::string name = "f" + std::to_string(size);
    const std::string path = dir.Write(name, content).string();
    auto got = crypto.ComputeMD5(path);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, testing::Md5sum(path)) << "size " << size;
  }
}

TEST(CryptoAdapterTest, ComputeMD5OfNothing) {
  testing::TempDir dir;
  CryptoAdapterImpl crypto;
  auto empty = crypto.ComputeMD5(dir.Write("empty", "").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "d41d8cd98f00b204e9800998ecf8427e");

  // A missing file fails as not-exist, and a directory fails with EISDIR instead of hashing as
  // empty.
  auto missing = crypto.ComputeMD5(dir.str() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(os::IsNotExist(missing.error()));

  auto folder = crypto.ComputeMD5(dir.str());
  ASSERT_FALSE(folder);
  EXPECT_EQ(os::ErrnoOf(folder.error()), EISDIR);
}

TEST(PipelinedMd5Test, HashesInlineThenOnTheHelperInOrder) {
  std::string data(300'000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  // Limits of zero, 1000 and the full size run all, most or none of the data past the inline
  // limit.
  for (size_t inline_limit : {size_t{0}, size_t{1000}, data.size()}) {
    PipelinedMd5 hash(inline_limit);
    // 300000 is not a multiple of 7777, so after 38 full writes the last write is 4474 bytes.
    for (size_t at = 0; at < data.size(); at += 7'777) {
      const size_t n = std::min<size_t>(7'777, data.size() - at);
      IoResult r = hash.Write(std::span<const char>(data.data() + at, n));
      ASSERT_EQ(r.n, n);
      ASSERT_FALSE(r.err);
    }
    EXPECT_EQ(hash.HexDigest(), Md5Hex(data)) << inline_limit;
  }
  PipelinedMd5 abandoned(0);  // destroyed with work queued: must not hang
  ASSERT_FALSE(abandoned.Write(std::span<const char>(data.data(), data.size())).err);
}

}  // namespace
}  // namespace velkor::platform::crypto
