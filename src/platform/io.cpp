/*
 * Implements the stream helpers and the small readers and writers. ReadFull, CopyBuffer and
 * ReadAll call Read in a loop until the buffer fills or ErrEOF ends the stream. The wrapper
 * readers pass each Read to the reader they borrow and add a tee copy, a byte limit or a byte
 * count.
 */
#include "platform/io.hpp"

#include <algorithm>
#include <cstring>

namespace velkor {

const Error& ErrEOF() {
  // The error is allocated once and never freed, so the reference stays valid even during static
  // destruction.
  static const Error* e = new Error(Error::New("EOF"));
  return *e;
}

const Error& ErrUnexpectedEOF() {
  static const Error* e = new Error(Error::New("unexpected EOF"));
  return *e;
}

const Error& ErrShortWrite() {
  static const Error* e = new Error(Error::New("short write"));
  return *e;
}

IoResult ReadFull(Reader& r, std::span<char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    IoResult res = r.Read(buf.subspan(done));
    done += res.n;
    if (res.err) {
      // Filling the buffer wins over an error that came with the last bytes: with an 8-byte
      // buffer, reads of 5 and then 3 with ErrEOF give {8, no error}.
      if (done == buf.size()) return {done, Error()};
      if (Is(res.err, ErrEOF())) return {done, done == 0 ? ErrEOF() : ErrUnexpectedEOF()};
      return {done, res.err};
    }
  }
  return {done, Error()};
}

Result<int64_t> Copy(Writer& dst, Reader& src, size_t buffer_size) {
  std::vector<char> buf(buffer_size);
  return CopyBuffer(dst, src, buf);
}

Result<int64_t> CopyBuffer(Writer& dst, Reader& src, std::span<char> buf) {
  int64_t total = 0;
  for (;;) {
    IoResult rr = src.Read(buf);
    // Bytes that arrive together with an error are written before the error is examined.
    if (rr.n > 0) {
      IoResult wr = dst.Write(std::span<const char>(buf.data(), rr.n));
      total += static_cast<int64_t>(wr.n);
      if (wr.err) return Fail(wr.err);
      if (wr.n != rr.n) return Fail(ErrShortWrite());
    }
    if (rr.err) {
      if (Is(rr.err, ErrEOF())) return total;
      return Fail(rr.err);
    }
  }
}

Result<std::string> ReadAll(Reader& r) {
  StringWriter w;
  auto n = Copy(w, r, 64 * 1024);
  if (!n) return Fail(n.error());
  return std::move(w.str());
}

IoResult TeeReader::Read(std::span<char> buf) {
  IoResult res = r_.Read(buf);
  if (res.n > 0) {
    IoResult wr = w_.Write(std::span<const char>(buf.data(), res.n));
    if (wr.err) return {res.n, wr.err};
    if (wr.n != res.n) return {res.n, ErrShortWrite()};
  }
  return res;
}

IoResult LimitReader::Read(std::span<char> buf) {
  if (left_ <= 0) return {0, ErrEOF()};
  // The buffer is clamped so the wrapped reader cannot go past the limit: with 10 bytes left and a
  // 64-byte buffer, at most 10 are asked for.
  if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
  IoResult res = r_.Read(buf);
  left_ -= static_cast<int64_t>(res.n);
  return res;
}

IoResult StringReader::Read(std::span<char> buf) {
  if (pos_ >= data_.size()) return {0, ErrEOF()};
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return {n, Error()};
}

Result<int64_t> StringReader::Seek(int64_t offset, Whence whence) {
  int64_t base = whence == Whence::kStart     ? 0
                 : whence == Whence::kCurrent ? static_cast<int64_t>(pos_)
                                              : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  // A target past the end is accepted; the next Read then reports ErrEOF.
  if (target < 0) return Fail(Error::New("seek: negative position"));
  pos_ = static_cast<size_t>(target);
  return target;
}

IoResult StringWriter::Write(std::span<const char> buf) {
  data_.append(buf.data(), buf.size());
  return {buf.size(), Error()};
}

IoResult CountingReader::Read(std::span<char> buf) {
  IoResult res = r_.Read(buf);
  count_ += static_cast<int64_t>(res.n);
  return res;
}

}  // namespace velkor
