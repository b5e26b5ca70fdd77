/*
 * Wraps POSIX file calls. File owns one descriptor, retries calls that EINTR interrupts, and turns
 * failures into PathError values whose text is built here. Once Close sets the descriptor to -1,
 * every method reports ErrClosed wrapped with the operation and path. FileInfoFromStat and
 * BaseName build the FileInfo that Stat returns.
 */
#include "platform/os/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velkor::platform::os {

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Trailing slashes are dropped first, except a slash that is the whole path: for "/a/b//" the
  // end is 4 and the last slash before it is at 2, giving "b"; "/" keeps an end of 1 and returns
  // "/"; a path with no slash returns itself.
  size_t start = path.rfind('/', end - 1);
  if (start == std::string::npos || end == 1) return path.substr(0, end);
  return path.substr(start + 1, end - start - 1);
}

FileInfo FileInfoFromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.Name = std::move(name);
  info.Size = static_cast<int64_t>(st.st_size);
  info.Mode = static_cast<uint32_t>(st.st_mode);
  info.ModTime = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return info;
}

Error NewPathError(std::string op, std::string path, int errno_value) {
  std::string text = op + " " + path + ": " + std::strerror(errno_value);
  // The errno stays in the typed payload so ErrnoOf and IsNotExist can test it without parsing the
  // text.
  return Error::Typed(PathError{std::move(op), std::move(path), errno_value}, std::move(text));
}

int ErrnoOf(const Error& err) {
  const PathError* pe = As<PathError>(err);
  return pe == nullptr ? 0 : pe->Errno;
}

bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }

const Error& ErrClosed() {
  static const Error* e = new Error(Error::New("file already closed"));
  return *e;
}

const Error& ErrInvalid() {
  static const Error* e = new Error(Error::New("invalid argument"));
  return *e;
}

Result<std::unique_ptr<File>> File::OpenFile(const std::string& path, int flags, mode_t perm) {
  int fd;
  do {
    // O_CLOEXEC is always added so the descriptor is not inherited by programs started through
    // exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(NewPathError("open", path, errno));
  return std::unique_ptr<File>(new File(fd, path));
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult File::Read(std::span<char> buf) {
  if (fd_ < 0) return {0, Error::WithCause("read " + path_ + ": file already closed", ErrClosed())};
  // An empty buffer returns before read(2) is called, because its result of 0 would otherwise be
  // taken as end of file.
  if (buf.empty()) return {0, Error()};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, ErrEOF()};
    if (errno != EINTR) return {0, NewPathError("read", path_, errno)};
  }
}

IoResult File::Write(std::span<const char> buf) {
  if (fd_ < 0) {
    return {0, Error::WithCause("write " + path_ + ": file already closed", ErrClosed())};
  }
  size_t done = 0;
  // After a short write the loop goes on from the first unwritten byte; on failure, the count
  // already written is returned with the error.
  while (done < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, NewPathError("write", path_, errno)};
    }
    done += static_cast<size_t>(n);
  }
  return {done, Error()};
}

Result<int64_t> File::Seek(int64_t offset, Whence whence) {
  if (fd_ < 0)
    return Fail(Error::WithCause("seek " + path_ + ": file already closed", ErrClosed()));
  int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
  if (pos < 0) return Fail(NewPathError("seek", path_, errno));
  return static_cast<int64_t>(pos);
}

Error File::Close() {
  if (fd_ < 0) return Error::WithCause("close " + path_ + ": file already closed", ErrClosed());
  int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error (for example a
  // deferred write failure), so it must not be retried.
  if (::close(fd) != 0 && errno != EINTR) return NewPathError("close", path_, errno);
  return Error();
}

Result<FileInfo> File::Stat() const {
  if (fd_ < 0)
    return Fail(Error::WithCause("stat " + path_ + ": file already closed", ErrClosed()));
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(NewPathError("stat", path_, errno));
  return FileInfoFromStat(BaseName(path_), st);
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of zero bytes while data is left is reported as EIO so the loop cannot spin.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace velkor::platform::os
