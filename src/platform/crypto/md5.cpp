/*
 * Computes MD5 digests two ways: ComputeMD5 reads a whole file through one buffer per thread, and
 * PipelinedMd5 hashes a written stream, inline at first and then by handing copies to a helper
 * thread. The writer and the helper share the queue, the pool of spare buffers and busy_ under
 * mu_. busy_ caps the buffers in flight at kSlots, and HexDigest waits for it to reach zero so
 * that every queued byte is hashed before the digest is read.
 */
#include "platform/crypto/md5.hpp"

#include <fcntl.h>

#include <memory>

#include "platform/md5.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::crypto {

Result<std::string> CryptoAdapterImpl::ComputeMD5(const std::string& path) {
  // One buffer per thread: listing hashes many small files in a row, and a
  // fresh large buffer for each would cost more than reading them.
  constexpr size_t kBufferSize = 1 << 20;
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);

  auto file = os::File::OpenFile(path, O_RDONLY);
  if (!file) return Fail(file.error());
  Md5 hash;
  for (;;) {
    IoResult r = (*file)->Read(std::span<char>(buffer.get(), kBufferSize));
    // Bytes that arrive together with an error, including the end of input, are hashed before the
    // error is examined.
    hash.Update(std::span<const char>(buffer.get(), r.n));
    if (r.err) {
      if (Is(r.err, ErrEOF())) break;
      return Fail(r.err);
    }
  }
  return hash.HexDigest();
}

PipelinedMd5::PipelinedMd5(size_t inline_limit) : inline_left_(inline_limit) {}

PipelinedMd5::~PipelinedMd5() {
  if (helper_.joinable()) {
    helper_.request_stop();
    helper_.join();
  }
}

IoResult PipelinedMd5::Write(std::span<const char> buf) {
  // Once the helper runs, every write goes through it to keep bytes in order: with a 4 MiB limit,
  // a 3 MiB write is hashed inline and a following 2 MiB write is queued.
  if (!helper_.joinable() && buf.size() <= inline_left_) {
    md5_.Update(buf);
    inline_left_ -= buf.size();
    return {buf.size(), Error()};
  }
  if (!helper_.joinable()) helper_ = std::jthread([this](std::stop_token st) { Run(st); });
  std::vector<char> copy;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Blocks the writer while kSlots buffers are outstanding, so at most kSlots copies exist.
    cv_.wait(lock, [&] { return busy_ < kSlots; });
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // The copy happens outside the lock so the helper can keep hashing meanwhile.
  copy.assign(buf.begin(), buf.end());
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(copy));
    ++busy_;
  }
  cv_.notify_all();
  return {buf.size(), Error()};
}

void PipelinedMd5::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Returns false only when a stop is requested with nothing queued, which lets the destructor
    // end the helper.
    if (!cv_.wait(lock, stop, [&] { return !queued_.empty(); })) return;
    std::vector<char> next = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    // Hashed outside the lock so the writer can keep queueing; only this thread touches md5_ while
    // buffers are in flight.
    md5_.Update(next);
    lock.lock();
    spare_.push_back(std::move(next));
    --busy_;
    cv_.notify_all();
  }
}

std::string PipelinedMd5::HexDigest() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return busy_ == 0; });
  return md5_.HexDigest();
}

}  // namespace velkor::platform::crypto
