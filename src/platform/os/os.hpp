// Adapter: the operating-system file calls the folder endpoints make, so
// that they can be given another implementation.
//
// Thread-safety: AdapterImpl holds nothing and may be shared by every task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs/file.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::os {

class Adapter {
 public:
  virtual ~Adapter() = default;
  // As FileAdapter::Create.
  virtual Result<std::unique_ptr<fs::FileAdapter>> Create(const std::string& path) = 0;
  // Whether the error, or one it wraps, means that the file does not exist.
  virtual bool IsNotExist(const Error& err) = 0;
  // Creates every missing level; succeeds when the folder exists.
  virtual Error MkdirAll(const std::string& path, uint32_t perm) = 0;
  // As FileAdapter::Open.
  virtual Result<std::unique_ptr<fs::FileAdapter>> Open(const std::string& path) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Replaces an existing target file.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Follows symbolic links.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Creates or truncates, then writes.
  virtual Error WriteFile(const std::string& path, std::string_view data, uint32_t perm) = 0;
  // Does not follow a symbolic link in the last element.
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  // Removes a file or an empty folder.
  virtual Error Remove(const std::string& path) = 0;
};

class AdapterImpl : public Adapter {
 public:
  Result<std::unique_ptr<fs::FileAdapter>> Create(const std::string& path) override;
  bool IsNotExist(const Error& err) override { return os::IsNotExist(err); }
  Error MkdirAll(const std::string& path, uint32_t perm) override;
  Result<std::unique_ptr<fs::FileAdapter>> Open(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Error WriteFile(const std::string& path, std::string_view data, uint32_t perm) override;
  Result<FileInfo> Lstat(const std::string& path) override;
  Error Remove(const std::string& path) override;
};

}  // namespace velkor::platform::os
