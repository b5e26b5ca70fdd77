// An open operating-system file and the information about files that the
// file wrappers hand out, with the errors of file calls as values.
//
// Ownership: a File owns its descriptor and closes it when destroyed (or on
// Close). Thread-safety: a File belongs to one task at a time; FileInfo and the
// errors are plain values.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/time.hpp"

namespace velkor::platform::os {

// What a stat call reports about one file.
struct FileInfo {
  std::string Name;   // the last element of the path
  int64_t Size = 0;   // bytes; for a symbolic link, the length of its target text
  uint32_t Mode = 0;  // type and permission bits as in st_mode
  Instant ModTime;    // UTC

  bool IsDir() const { return S_ISDIR(Mode); }
  bool IsRegular() const { return S_ISREG(Mode); }
  bool IsSymlink() const { return S_ISLNK(Mode); }
};

FileInfo FileInfoFromStat(std::string name, const struct stat& st);
// The last element of a path, as FileInfo names it ("/" for the root).
std::string BaseName(const std::string& path);

// The failure of a file call on a path; its text is "<op> <path>: <reason>".
struct PathError {
  std::string Op;
  std::string Path;
  int Errno = 0;
};
Error NewPathError(std::string op, std::string path, int errno_value);
// The errno of the first PathError in the chain, or 0.
int ErrnoOf(const Error& err);
// Whether the error, or one it wraps, says that the file does not exist.
bool IsNotExist(const Error& err);

// "file already closed" and "invalid argument".
const Error& ErrClosed();
const Error& ErrInvalid();

// An open file: a reader, writer and seeker over one descriptor.
class File : public ReadCloser, public Writer, public Seeker {
 public:
  // open(2) with O_CLOEXEC added; errors are PathErrors with op "open".
  static Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags,
                                                mode_t perm = 0);
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  IoResult Read(std::span<char> buf) override;
  // Writes everything or reports why not.
  IoResult Write(std::span<const char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // A second Close reports ErrClosed().
  Error Close() override;
  Result<FileInfo> Stat() const;

  const std::string& Name() const { return path_; }
  int Fd() const { return fd_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Writes all of `data` to the descriptor, going on after short writes and
// interrupted calls. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

}  // namespace velkor::platform::os
