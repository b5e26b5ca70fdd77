/*
 * Tests the stream helpers: ReadFull's rules for the end of input, LimitReader, TeeReader and Copy
 * chained together, Copy's handling of a read error, Md5 digests and Quote's escaping.
 * TrickleReader hands out its data in small pieces, so every helper must loop over short reads.
 */
#include "platform/io.hpp"

#include <gtest/gtest.h>

#include "platform/md5.hpp"
#include "platform/quote.hpp"

namespace velkor {
namespace {

// Hands out at most `chunk` bytes per call, to exercise short reads.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  IoResult Read(std::span<char> buf) override {
    // Once every byte has been handed out, each later call returns zero bytes with ErrEOF.
    if (pos_ == data_.size()) return {0, ErrEOF()};
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, Error()};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(IoTest, ReadFullEofRules) {
  std::string buf(4, '\0');
  TrickleReader r("abcdef", 1);
  // One byte at a time, four reads fill the buffer with "abcd". The next call finds only "ef" and
  // reports an unexpected end. The third finds nothing and reports a plain EOF.
  IoResult a = ReadFull(r, buf);
  EXPECT_EQ(a.n, 4u);
  EXPECT_FALSE(a.err);
  EXPECT_EQ(buf, "abcd");
  IoResult b = ReadFull(r, buf);
  EXPECT_EQ(b.n, 2u);
  EXPECT_TRUE(Is(b.err, ErrUnexpectedEOF()));
  IoResult c = ReadFull(r, buf);
  EXPECT_EQ(c.n, 0u);
  EXPECT_TRUE(Is(c.err, ErrEOF()));
}

TEST(IoTest, TeeLimitAndCopy) {
  TrickleReader src("hello world", 3);
  LimitReader limited(src, 5);
  Md5 hash;
  TeeReader tee(limited, hash);
  StringWriter out;
  // The limit stops the 11-byte source after 5 bytes, and the tee passes those same 5 bytes to the
  // hash as Copy writes them out.
  auto n = Copy(out, tee, 2);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5);
  EXPECT_EQ(out.str(), "hello");
  EXPECT_EQ(hash.HexDigest(), Md5Hex("hello"));
}

TEST(IoTest, CopyReturnsReadError) {
  class Failing : public Reader {
   public:
    IoResult Read(std::span<char>) override { return {0, Error::New("disk gone")}; }
  } failing;
  StringWriter out;
  auto n = Copy(out, failing);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Text(), "disk gone");
}

TEST(Md5Test, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  Md5 h;
  h.UpdateText("The quick brown ");
  h.UpdateText("fox jumps over the lazy dog");
  // Feeding the text in two pieces gives the same digest as hashing it at once.
  EXPECT_EQ(h.HexDigest(), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"кіт", "\"кіт\""},
      {"\xff", "\"\\xff\""},
  };
  // Quote escapes quotes and backslashes, writes control bytes as \t, \n or \xNN, keeps valid
  // UTF-8 letters as they are, and writes an invalid byte as \xff.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace velkor
