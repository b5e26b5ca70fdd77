/*
 * Rewinding drops the read chain (optional limiter wrap, then a tee into the digest), and the next
 * Read rebuilds it. A seekable stream is seeked back to 0; any other is closed and the source
 * opened again. The digest and position are then reset.
 */
#include "transfer/processor/rewindable_body.hpp"

#include <fmt/format.h>

namespace velkor::processor {

RewindableBody::RewindableBody(Wrap wrap, int64_t size, Reopen reopen,
                               std::unique_ptr<ReadCloser> cur)
    : wrap_(std::move(wrap)), size_(size), reopen_(std::move(reopen)), cur_(std::move(cur)) {}

RewindableBody::~RewindableBody() { (void)Close(); }

IoResult RewindableBody::Read(std::span<char> buf) {
  if (!stream_) {
    Reader* src = cur_.get();
    if (wrap_) {
      wrapped_ = wrap_(*cur_);
      src = wrapped_.get();
    }
    stream_ = std::make_unique<TeeReader>(*src, hash_);
  }
  IoResult r = stream_->Read(buf);
  if (r.n > 0) {
    pos_ += static_cast<int64_t>(r.n);
    dirty_ = true;
  }
  return r;
}

Result<int64_t> RewindableBody::Seek(int64_t offset, Whence whence) {
  if (offset != 0) {
    return Fail(Error::New(
        fmt::format("rewindableBody: only offset 0 seeks are supported, got {}", offset)));
  }
  switch (whence) {
    case Whence::kStart:
      // A seek to the start before any byte was read leaves the stream and digest untouched.
      if (dirty_) {
        if (Error err = Rewind()) return Fail(err);
      }
      return int64_t{0};
    case Whence::kCurrent:
      return pos_;
    case Whence::kEnd:
      return size_;
  }
  return Fail(Error::New(
      fmt::format("rewindableBody: unsupported seek whence {}", static_cast<int>(whence))));
}

Error RewindableBody::Rewind() {
  // The chain borrows cur_, so it goes first.
  stream_.reset();
  wrapped_.reset();
  if (auto* seeker = dynamic_cast<Seeker*>(cur_.get())) {
    if (auto pos = seeker->Seek(0, Whence::kStart); !pos) return pos.error();
  } else {
    (void)cur_->Close();
    auto reopened = reopen_();
    if (!reopened) return reopened.error();
    cur_ = std::move(*reopened);
  }
  hash_.Reset();
  pos_ = 0;
  dirty_ = false;
  return Error();
}

Error RewindableBody::Close() {
  // Close runs once; later calls, including the destructor's, return no error.
  if (closed_ || !cur_) return Error();
  closed_ = true;
  stream_.reset();
  wrapped_.reset();
  return cur_->Close();
}

}  // namespace velkor::processor
