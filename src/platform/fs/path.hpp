// PathAdapter: lexical path operations and the folder walk, with the
// operating system's path rules (on Linux "/" is the separator).
//
// Clean, Join, Dir and Rel are purely lexical: they never touch the file
// system. Thread-safety: FilepathAdapterImpl holds nothing and may be shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/os/file.hpp"

namespace velkor::platform::fs {

// The shortest path equal to `path` by purely lexical processing: repeated
// separators collapse, "." elements go, ".." elements eat the element before
// them (and vanish right after a leading "/"); "" becomes ".".
std::string Clean(std::string_view path);

// One entry met by WalkDir.
class DirEntry {
 public:
  // `type` holds the S_IFMT bits of the entry itself (a link stays a link).
  DirEntry(std::string path, std::string name, uint32_t type)
      : path_(std::move(path)), name_(std::move(name)), type_(type) {}

  const std::string& Name() const { return name_; }
  bool IsDir() const { return S_ISDIR(type_); }
  uint32_t Type() const { return type_; }
  // Information about the entry itself, not following a symbolic link.
  Result<os::FileInfo> Info() const;

 private:
  std::string path_;
  std::string name_;
  uint32_t type_;
};

// Called for every entry; `entry` is null only when the root cannot be
// examined, and `err` is set when the entry (or reading the folder) failed.
// A returned error ends the walk with that error.
using WalkDirFunc =
    std::function<Error(const std::string& path, const DirEntry* entry, const Error& err)>;

class PathAdapter {
 public:
  virtual ~PathAdapter() = default;
  // All but the last element, cleaned; "." for a path without a separator.
  virtual std::string Dir(const std::string& path) = 0;
  virtual std::string FromSlash(const std::string& path) = 0;
  // The non-empty elements joined by the separator and cleaned; "" when all
  // are empty. An absolute element does not discard the ones before it.
  virtual std::string Join(const std::vector<std::string>& elems) = 0;
  // The relative path from base to target, lexically; an error when none
  // can be formed.
  virtual Result<std::string> Rel(const std::string& base, const std::string& target) = 0;
  virtual std::string ToSlash(const std::string& path) = 0;
  // Visits root and everything below it, the entries of each folder in byte
  // order of their names, without following symbolic links.
  virtual Error WalkDir(const std::string& root, const WalkDirFunc& fn) = 0;
  // The path with every symbolic link resolved; the file must exist.
  virtual Result<std::string> EvalSymlinks(const std::string& path) = 0;
};

class FilepathAdapterImpl : public PathAdapter {
 public:
  std::string Dir(const std::string& path) override;
  std::string FromSlash(const std::string& path) override { return path; }
  std::string Join(const std::vector<std::string>& elems) override;
  Result<std::string> Rel(const std::string& base, const std::string& target) override;
  std::string ToSlash(const std::string& path) override { return path; }
  Error WalkDir(const std::string& root, const WalkDirFunc& fn) override;
  Result<std::string> EvalSymlinks(const std::string& path) override;
};

}  // namespace velkor::platform::fs
