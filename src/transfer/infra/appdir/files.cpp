/*
 * POSIX file helpers. OsError gives errno failures one message shape. MkdirAll creates missing
 * parents first and tolerates a racing creator. WriteFileAtomic goes through a temp file: create
 * it, write, fsync, close, rename over the target, then sync the folder. ReadFile and ListFiles
 * report a missing path through their out flag instead of an error.
 */
#include "transfer/infra/appdir/files.hpp"

#include "platform/os/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace velkor::appdir {

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // For example, "No such file or directory" becomes "no such file or directory".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return Error::New(fmt::format("{} {}: {}", op, path, reason));
}

Error MkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  // Recursion stops at the root, whose parent is itself, and at a bare relative name, whose parent
  // is empty.
  if (!parent.empty() && parent != path) {
    if (Error err = MkdirAll(parent)) return err;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int err = errno;
    // Lost a race with another creator, or the path ended in "/." or "/..".
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", path, err);
  }
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, const std::string& temp_name,
                      int suffix_len) {
  std::filesystem::path target(path);
  std::string tmpl = (target.parent_path() / temp_name).string();
  // mkostemps fills in the XXXXXX in place, so tmpl then holds the real temp name used by later
  // unlink and rename calls.
  int fd = ::mkostemps(tmpl.data(), suffix_len, O_CLOEXEC);
  if (fd < 0) return OsError("open", tmpl, errno);
  // Closes the temp file if it is still open and removes it, so a failed write leaves no temp file
  // behind.
  auto fail = [&](std::string_view op, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return OsError(op, tmpl, err);
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  if (int e = platform::os::WriteAll(fd, data); e != 0) return fail("write", e);
  if (::fsync(fd) != 0) return fail("sync", errno);
  int rc = ::close(fd);
  // fd is cleared before checking rc, so fail does not close it a second time.
  fd = -1;
  if (rc != 0) return fail("close", errno);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return OsError("rename", path, err);
  }
  // Make the rename itself durable.
  int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder sync is best effort: open or fsync failures are ignored and the write still
  // succeeds.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return std::string();
    }
    return Fail(OsError("open", path, errno));
  }
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OsError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::vector<std::string>> ListFiles(const std::string& dir, bool* missing) {
  *missing = false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) {
      *missing = true;
      return std::vector<std::string>{};
    }
    return Fail(OsError("open", dir, errno));
  }
  std::vector<std::string> names;
  int read_err = 0;
  while (true) {
    // readdir reports failure only through errno.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      read_err = errno;
      break;
    }
    std::string file = e->d_name;
    if (file == "." || file == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some filesystems do not fill in d_type. lstat does not follow links, so a link to a folder
    // is listed, and an entry whose lstat fails is listed too.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::lstat((dir + "/" + file).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) names.push_back(std::move(file));
  }
  ::closedir(d);
  // A read error discards the partial listing.
  if (read_err != 0) return Fail(OsError("readdirent", dir, read_err));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velkor::appdir
