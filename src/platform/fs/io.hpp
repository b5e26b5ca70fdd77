// IoAdapter: the stream operations the folder endpoints use.
//
// Ownership: returned readers and writers borrow what they are given, which
// must outlive them. Thread-safety: IoAdapterImpl holds nothing and may be
// shared; the streams it returns belong to one task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs/file.hpp"
#include "platform/io.hpp"

namespace velkor::platform::fs {

class IoAdapter {
 public:
  virtual ~IoAdapter() = default;
  // Copies until the reader's end; the byte count, or the first read or
  // write error (the end of input is no error).
  virtual Result<int64_t> Copy(Writer& dst, Reader& src) = 0;
  // Reads the adapter's file from its current position and reports the end
  // after n bytes.
  virtual std::unique_ptr<Reader> LimitReader(FileAdapter& file, int64_t n) = 0;
  // Writes each buffer to every writer in order; stops at the first writer
  // that fails or writes short. Nested multi-writers are flattened.
  virtual std::unique_ptr<Writer> MultiWriter(const std::vector<Writer*>& writers) = 0;
};

class IoAdapterImpl : public IoAdapter {
 public:
  // Large enough that big files move in few system calls.
  static constexpr size_t kCopyBufferSize = 1 << 20;

  Result<int64_t> Copy(Writer& dst, Reader& src) override;
  std::unique_ptr<Reader> LimitReader(FileAdapter& file, int64_t n) override;
  std::unique_ptr<Writer> MultiWriter(const std::vector<Writer*>& writers) override;
};

}  // namespace velkor::platform::fs
