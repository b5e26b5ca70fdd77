// RewindableBody: the upload body of a single upload. It hashes every byte
// read through it, and when the destination seeks it back to the start (to
// send the body again) it restarts the source stream and the digest, so the
// digest always describes the bytes of the last complete pass.
//
// Ownership: owns the current source stream and whatever wraps it.
// Thread-safety: none; one upload request reads and seeks it at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/md5.hpp"

namespace velkor::processor {

class RewindableBody : public ReadCloser, public Seeker {
 public:
  // Wraps a source stream before hashing (the read-bytes limiter); an empty
  // function reads the stream directly. The wrapper borrows the stream.
  using Wrap = std::function<std::unique_ptr<Reader>(Reader&)>;
  // Opens the same source object again.
  using Reopen = std::function<Result<std::unique_ptr<ReadCloser>>()>;

  RewindableBody(Wrap wrap, int64_t size, Reopen reopen, std::unique_ptr<ReadCloser> cur);
  ~RewindableBody() override;

  IoResult Read(std::span<char> buf) override;
  // Only offset 0: from the start restarts (when something was read), from
  // the current position reports it, from the end reports the size.
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Close() override;

  // MD5 of every byte read since the last restart, 32 lower-case hex digits.
  // Ends the digest.
  std::string HexDigest() { return hash_.HexDigest(); }

 private:
  Error Rewind();

  Md5 hash_;
  Wrap wrap_;
  int64_t size_;
  Reopen reopen_;
  std::unique_ptr<ReadCloser> cur_;
  std::unique_ptr<Reader> wrapped_;  // over cur_, when wrap_ is set
  std::unique_ptr<TeeReader> stream_;
  int64_t pos_ = 0;
  bool dirty_ = false;
  bool closed_ = false;
};

}  // namespace velkor::processor
