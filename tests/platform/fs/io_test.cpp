/*
 * Tests IoAdapterImpl. MultiWriter feeds each write to every writer in order, including nested
 * MultiWriters and a file, and stops at the first writer that fails or takes fewer bytes. Copy
 * returns the reader's error but treats end of input as success. LimitReader starts from the
 * file's current position. StubbornWriter and FailingReader script the faulty ends for these
 * cases.
 */
#include "platform/fs/io.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace velkor::platform::fs {
namespace {

// Takes at most `limit` bytes of each write, or fails every write.
class StubbornWriter : public Writer {
 public:
  // With a null err the writer claims up to limit bytes of each call without keeping them; with a
  // non-null err every call fails with zero bytes.
  explicit StubbornWriter(size_t limit, Error err = Error()) : limit_(limit), err_(err) {}
  IoResult Write(std::span<const char> buf) override {
    if (err_) return {0, err_};
    return {std::min(limit_, buf.size()), Error()};
  }

 private:
  size_t limit_;
  Error err_;
};

// Returns its text, then a failure instead of the end.
class FailingReader : public Reader {
 public:
  FailingReader(std::string text, Error err) : text_(std::move(text)), err_(err) {}
  // The first call hands out the whole text, and every later call returns err where a normal
  // reader would report the end.
  IoResult Read(std::span<char> buf) override {
    if (done_) return {0, err_};
    done_ = true;
    // std::copy does not check buf's length, so the caller's buffer must hold the whole text.
    std::copy(text_.begin(), text_.end(), buf.begin());
    return {text_.size(), Error()};
  }

 private:
  std::string text_;
  Error err_;
  bool done_ = false;
};

TEST(IoAdapterTest, MultiWriterFlattensNestedWritersAndFeedsEachInOrder) {
  testing::TempDir dir;
  auto file = CreateFileAdapter(dir.str() + "/out");
  ASSERT_TRUE(file);
  IoAdapterImpl io;
  StringWriter a, b;
  auto inner = io.MultiWriter({&a, &b});
  // The outer writer holds the inner MultiWriter beside the file, so a, b and the file must each
  // get the text exactly once.
  auto outer = io.MultiWriter({inner.get(), (*file)->File()});
  StringReader src("hello world");
  auto n = io.Copy(*outer, src);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 11);
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ(a.str(), "hello world");
  EXPECT_EQ(b.str(), "hello world");
  EXPECT_EQ(dir.Read("out"), "hello world");
}

TEST(IoAdapterTest, MultiWriterStopsAtAFailingOrShortWriter) {
  IoAdapterImpl io;
  StringWriter after;
  const Error boom = Error::New("disk full");
  StubbornWriter failing(100, boom);
  auto w = io.MultiWriter({&failing, &after});
  IoResult r = w->Write(std::span<const char>("abc", 3));
  // The first writer's error ends the write, so the second writer never sees "abc".
  EXPECT_EQ(r.err, boom);
  EXPECT_EQ(after.str(), "");

  StubbornWriter short_writer(1);
  auto w2 = io.MultiWriter({&short_writer, &after});
  r = w2->Write(std::span<const char>("abc", 3));
  // Taking 1 of 3 bytes without an error still counts as a failure, reported as ErrShortWrite, and
  // the later writers are skipped.
  EXPECT_EQ(r.err, ErrShortWrite());
  EXPECT_EQ(after.str(), "");
}

TEST(IoAdapterTest, CopyReturnsTheReadErrorButNotTheEnd) {
  IoAdapterImpl io;
  StringWriter out;
  const Error boom = Error::New("connection reset");
  FailingReader broken("part", boom);
  auto n = io.Copy(out, broken);
  ASSERT_FALSE(n);
  // The bytes read before the failure, "part", were still written out.
  EXPECT_EQ(n.error(), boom);
  EXPECT_EQ(out.str(), "part");

  StringReader empty("");
  // An empty source copies zero bytes with no error, since reaching the end is not a failure.
  auto zero = io.Copy(out, empty);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0);
}

TEST(IoAdapterTest, LimitReaderReadsFromTheFilePosition) {
  testing::TempDir dir;
  dir.Write("f", "0123456789abcdefghij");
  auto file = OpenFileAdapter(dir.str() + "/f");
  ASSERT_TRUE(file);
  // After seeking to 10, the 5-byte limit covers "abcde" rather than "01234".
  ASSERT_TRUE((*file)->Seek(10, Whence::kStart));
  IoAdapterImpl io;
  auto limited = io.LimitReader(**file, 5);
  auto got = ReadAll(*limited);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "abcde");

  FileAdapterImpl no_file;
  auto invalid = io.LimitReader(no_file, 5);
  char buf[4];
  // A LimitReader over an adapter with no file fails its first read instead of reporting an empty
  // end.
  EXPECT_TRUE(invalid->Read(buf).err);
}

}  // namespace
}  // namespace velkor::platform::fs
