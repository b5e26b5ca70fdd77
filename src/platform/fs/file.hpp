// FileAdapter: the one way the folder endpoints hold an open file, so that
// they can be given another implementation.
//
// Ownership: a FileAdapterImpl owns its file; Create and Open hand out new
// adapters that the caller owns. Thread-safety: an adapter with a file belongs
// to one task; one without a file (the factory) is stateless and shareable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::fs {

class FileAdapter {
 public:
  virtual ~FileAdapter() = default;
  // Without a file: the invalid-argument error.
  virtual Error Close() = 0;
  // Read-write, created with permission 0666 (before the umask), truncated.
  virtual Result<std::unique_ptr<FileAdapter>> Create(const std::string& path) = 0;
  // The underlying open file; null for the factory adapter.
  virtual os::File* File() = 0;
  // Read-only.
  virtual Result<std::unique_ptr<FileAdapter>> Open(const std::string& path) = 0;
  // Without a file: the file-already-closed error.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  // Without a file: the file-already-closed error.
  virtual Result<os::FileInfo> Stat() = 0;
};

class FileAdapterImpl : public FileAdapter {
 public:
  FileAdapterImpl() = default;
  explicit FileAdapterImpl(std::unique_ptr<os::File> file) : file_(std::move(file)) {}

  Error Close() override;
  Result<std::unique_ptr<FileAdapter>> Create(const std::string& path) override;
  os::File* File() override { return file_.get(); }
  Result<std::unique_ptr<FileAdapter>> Open(const std::string& path) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Result<os::FileInfo> Stat() override;

 private:
  std::unique_ptr<os::File> file_;
};

// Opens read-only / creates read-write as FileAdapterImpl does.
Result<std::unique_ptr<FileAdapter>> OpenFileAdapter(const std::string& path);
Result<std::unique_ptr<FileAdapter>> CreateFileAdapter(const std::string& path);

}  // namespace velkor::platform::fs
