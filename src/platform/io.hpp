// A small Go-like io set, so byte accounting and end-of-stream rules are the
// same everywhere: Read returns how many bytes it placed and, at the end of
// the stream, ErrEOF() (possibly together with the last bytes).
//
// Ownership: wrappers (TeeReader, LimitReader) borrow what they wrap unless
// they take a unique_ptr. Thread-safety: none; a stream belongs to one task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velkor {

// "EOF": the regular end of a stream.
const Error& ErrEOF();
// "unexpected EOF": the stream ended inside a value that had to be complete.
const Error& ErrUnexpectedEOF();
// "short write"
const Error& ErrShortWrite();

struct IoResult {
  size_t n = 0;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual IoResult Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual IoResult Write(std::span<const char> buf) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

class Seeker {
 public:
  virtual ~Seeker() = default;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

class ReadCloser : public Reader, public Closer {};
class WriteCloser : public Writer, public Closer {};

// Reads exactly buf.size() bytes: ErrEOF() when nothing was read,
// ErrUnexpectedEOF() when the stream ended part way.
IoResult ReadFull(Reader& r, std::span<char> buf);
// Copies until EOF; the result is the byte count. EOF is not an error.
Result<int64_t> Copy(Writer& dst, Reader& src, size_t buffer_size = 256 * 1024);
// Copy through a buffer the caller provides (so it need not be cleared or
// allocated for each stream).
Result<int64_t> CopyBuffer(Writer& dst, Reader& src, std::span<char> buf);
// Reads everything until EOF.
Result<std::string> ReadAll(Reader& r);

// Writes everything read from `r` to `w` (which must take all of it).
class TeeReader : public Reader {
 public:
  TeeReader(Reader& r, Writer& w) : r_(r), w_(w) {}
  IoResult Read(std::span<char> buf) override;

 private:
  Reader& r_;
  Writer& w_;
};

// Reads at most `n` bytes from `r`, then reports EOF.
class LimitReader : public Reader {
 public:
  LimitReader(Reader& r, int64_t n) : r_(r), left_(n) {}
  IoResult Read(std::span<char> buf) override;
  int64_t Remaining() const { return left_; }

 private:
  Reader& r_;
  int64_t left_;
};

// Reads from an owned string.
class StringReader : public ReadCloser, public Seeker {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  IoResult Read(std::span<char> buf) override;
  Error Close() override { return Error(); }
  Result<int64_t> Seek(int64_t offset, Whence whence) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Appends everything written to a string.
class StringWriter : public Writer {
 public:
  IoResult Write(std::span<const char> buf) override;
  const std::string& str() const { return data_; }
  std::string& str() { return data_; }

 private:
  std::string data_;
};

// Swallows everything.
class DiscardWriter : public Writer {
 public:
  IoResult Write(std::span<const char> buf) override { return {buf.size(), Error()}; }
};

// Counts bytes that pass through a reader.
class CountingReader : public Reader {
 public:
  explicit CountingReader(Reader& r) : r_(r) {}
  IoResult Read(std::span<char> buf) override;
  int64_t Count() const { return count_; }

 private:
  Reader& r_;
  int64_t count_ = 0;
};

}  // namespace velkor
