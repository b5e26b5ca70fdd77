/*
 * AdapterImpl carries out Adapter with direct POSIX calls and the File class, and returns
 * PathErrors; Create and Open hand off to the fs file adapter. MkdirAll recurses on the parent
 * before it makes each level. ReadFile and WriteFile go through File, so their reads and writes
 * retry interrupted calls.
 */
#include "platform/os/os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velkor::platform::os {

Result<std::unique_ptr<fs::FileAdapter>> AdapterImpl::Create(const std::string& path) {
  return fs::CreateFileAdapter(path);
}

Result<std::unique_ptr<fs::FileAdapter>> AdapterImpl::Open(const std::string& path) {
  return fs::OpenFileAdapter(path);
}

Error AdapterImpl::MkdirAll(const std::string& path, uint32_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return NewPathError("mkdir", path, ENOTDIR);
  }
  // Create the parent first; trailing separators and the last element go.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 0 && path[end - 1] == '/') --end;
  // The trimming leaves the parent: "/a/b/c/" loses its trailing slash, then "c", then the slash
  // before it, leaving "/a/b"; "/a" leaves an end of 0, so the root is never created.
  if (end > 0) {
    if (Error err = MkdirAll(path.substr(0, end), perm)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
    // errno is saved here because the lstat below can overwrite it.
    const int e = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return NewPathError("mkdir", path, e);
  }
  return Error();
}

Result<std::string> AdapterImpl::ReadFile(const std::string& path) {
  auto f = File::OpenFile(path, O_RDONLY);
  if (!f) return Fail(f.error());
  std::string data;
  auto info = (*f)->Stat();
  // Size only presizes the string; the loop reads until ErrEOF, so a file that grows, or a failed
  // Stat, still gives the whole content.
  if (info && info->Size > 0) data.reserve(static_cast<size_t>(info->Size) + 1);
  char buf[16 * 1024];
  for (;;) {
    IoResult r = (*f)->Read(buf);
    data.append(buf, r.n);
    if (r.err) {
      if (Is(r.err, ErrEOF())) return data;
      return Fail(r.err);
    }
  }
}

Error AdapterImpl::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return NewPathError("rename", from + " " + to, errno);
  return Error();
}

Result<FileInfo> AdapterImpl::Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(NewPathError("stat", path, errno));
  return FileInfoFromStat(BaseName(path), st);
}

Result<FileInfo> AdapterImpl::Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(NewPathError("lstat", path, errno));
  return FileInfoFromStat(BaseName(path), st);
}

Error AdapterImpl::WriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  auto f = File::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(perm));
  if (!f) return f.error();
  IoResult w = (*f)->Write(std::span<const char>(data.data(), data.size()));
  // Close runs even after a failed write so the descriptor is released; the write error takes
  // precedence in what is returned.
  Error close_err = (*f)->Close();
  if (w.err) return w.err;
  return close_err;
}

Error AdapterImpl::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  const int e = errno;
  // Depending on the system, unlink on a folder fails with EISDIR or EPERM, so rmdir is tried
  // next; if rmdir also fails, the unlink errno is reported.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Error();
  }
  return NewPathError("remove", path, e);
}

}  // namespace velkor::platform::os
