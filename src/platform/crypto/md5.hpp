// CryptoAdapter: the MD5 digest of a file; PipelinedMd5: the MD5 of a large
// stream computed beside its copy.
//
// Thread-safety: CryptoAdapterImpl holds nothing shared and may be called from
// many tasks at once. A PipelinedMd5 belongs to one task (it runs a helper
// thread of its own).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/md5.hpp"

namespace velkor::platform::crypto {

class CryptoAdapter {
 public:
  virtual ~CryptoAdapter() = default;
  // 32 lower-case hex digits of the file's content; the open or read error
  // otherwise. The file is closed on every path.
  virtual Result<std::string> ComputeMD5(const std::string& path) = 0;
};

class CryptoAdapterImpl : public CryptoAdapter {
 public:
  Result<std::string> ComputeMD5(const std::string& path) override;
};

// A Writer that hashes what it is given. The first `inline_limit` bytes are
// hashed at once, as Md5 does; beyond that, each buffer is copied and hashed
// on a helper thread, so that hashing a large stream overlaps writing it
// (MD5 is slower than a copy through the page cache).
class PipelinedMd5 : public Writer {
 public:
  explicit PipelinedMd5(size_t inline_limit = 4 << 20);
  ~PipelinedMd5() override;
  PipelinedMd5(const PipelinedMd5&) = delete;
  PipelinedMd5& operator=(const PipelinedMd5&) = delete;

  IoResult Write(std::span<const char> buf) override;
  // 32 lower-case hex digits of everything written; waits for the helper.
  std::string HexDigest();

 private:
  static constexpr size_t kSlots = 4;  // buffers queued or being hashed
  void Run(std::stop_token stop);

  Md5 md5_;  // touched by the helper only while `busy_` > 0
  size_t inline_left_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  size_t busy_ = 0;  // buffers queued or being hashed
  std::jthread helper_;
};

}  // namespace velkor::platform::crypto
