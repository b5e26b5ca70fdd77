// A temporary folder removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>

namespace velkor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to `rel` below the folder, creating parent folders.
  std::filesystem::path Write(const std::string& rel, const std::string& content) const;
  // The content of `rel` below the folder ("" when missing).
  std::string Read(const std::string& rel) const;

 private:
  std::filesystem::path path_;
};

}  // namespace velkor::testing
