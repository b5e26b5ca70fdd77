/*
 * Implements lexical path handling and the folder walk for paths separated by '/'. Clean is the
 * core: Dir, Join and Rel normalise through it, and WalkDir reads folders under their cleaned
 * form. The walk lists each folder with opendir and readdir, sorts the entries by name and
 * recurses depth first, reporting each entry to the callback before its contents. A callback error
 * ends the whole walk. Entry types come from the folder entry, falling back to lstat when it
 * reports none, so symbolic links are reported but never followed.
 */
#include "platform/fs/path.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace velkor::platform::fs {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] can no longer be eaten by ".."
  if (rooted) {
    out.push_back('/');
    // The root slash sits below dotdot, so ".." can never remove it.
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Cuts back to the last '/' after dotdot, dropping one element: "a/b/.." turns out "a/b"
      // into "a", and "/a/.." leaves "/".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before every element except the first of a relative path and the one
      // right after the root slash.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  // For example, "a/.." empties out and becomes ".".
  if (out.empty()) return ".";
  return out;
}

Result<os::FileInfo> DirEntry::Info() const {
  struct stat st;
  // lstat describes a symbolic link itself, not its target.
  if (::lstat(path_.c_str(), &st) != 0) return Fail(os::NewPathError("lstat", path_, errno));
  return os::FileInfoFromStat(name_, st);
}

std::string FilepathAdapterImpl::Dir(const std::string& path) {
  // Keeps the text up to and including the last '/', so "/a" gives "/" rather than ""; a path
  // without '/' cleans the empty view to ".".
  size_t i = path.rfind('/');
  return Clean(i == std::string::npos ? std::string_view()
                                      : std::string_view(path).substr(0, i + 1));
}

std::string FilepathAdapterImpl::Join(const std::vector<std::string>& elems) {
  std::string joined;
  bool any = false;
  for (const std::string& e : elems) {
    // Empty elements are skipped, and an absolute element is just appended: {"a", "", "/x"} gives
    // "a//x", cleaned to "a/x".
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

Result<std::string> FilepathAdapterImpl::Rel(const std::string& basepath,
                                             const std::string& targpath) {
  std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  // A base of "." is treated as empty, so Rel(".", "x") falls through to returning "x".
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  auto cannot = [&] {
    return Error::New("Rel: can't make " + targpath + " relative to " + basepath);
  };
  // One absolute path and one relative path share no starting point.
  if (base_slashed != targ_slashed) return Fail(cannot());
  // Skip the leading elements the two share.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Compares one element at a time; for "a/b" against "a/c/d" it matches "a", then stops at "b"
    // against "c" with b0 = t0 = 2.
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A base that still has ".." left cannot be climbed out of: Rel("../a", "b") fails.
  if (base.compare(b0, bi - b0, "..") == 0) return Fail(cannot());
  if (b0 != bl) {
    // Climb out of what is left of base, then down into what is left of targ.
    size_t seps = static_cast<size_t>(std::count(base.begin() + b0, base.end(), '/'));
    std::string out;
    for (size_t i = 0; i <= seps; ++i) {
      if (i > 0) out.push_back('/');
      out.append(2, '.');
    }
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

namespace {

uint32_t TypeFromDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR:
      return S_IFDIR;
    case DT_REG:
      return S_IFREG;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      // DT_UNKNOWN and any other kind map to 0, which makes ReadDir fall back to lstat.
      return 0;
  }
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entries of one folder sorted by name. On a read error the entries read
// so far come back together with the error.
std::vector<DirEntry> ReadDir(const std::string& dir, Error& err) {
  std::vector<DirEntry> entries;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    err = os::NewPathError("open", dir, errno);
    return entries;
  }
  // The root is not doubled: its children become "/x", not "//x".
  const std::string prefix = dir == "/" ? dir : dir + "/";
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) err = os::NewPathError("readdirent", dir, errno);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    std::string path = prefix;
    path += name;
    uint32_t type = TypeFromDirent(e->d_type);
    if (type == 0) {
      // The file system does not report types in its folder entries.
      struct stat st;
      // If lstat fails, the type stays 0, so the entry is kept but never descended into.
      if (::lstat(path.c_str(), &st) == 0) type = st.st_mode & S_IFMT;
    }
    entries.emplace_back(std::move(path), std::string(name), type);
  }
  // std::string comparison sorts names in byte order.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name() < b.Name(); });
  return entries;
}

// Reports `entry` at `path`, then, for a folder, walks what `dir` (the clean
// form of `path`) holds.
Error WalkFrom(const std::string& path, const std::string& dir, const DirEntry& entry,
               const WalkDirFunc& fn) {
  // The callback sees the entry before its contents; its error, or an entry that is not a folder,
  // ends this branch.
  if (Error err = fn(path, &entry, Error()); err || !entry.IsDir()) return err;
  Error read_err;
  std::vector<DirEntry> entries = ReadDir(dir, read_err);
  if (read_err) {
    // A read error gives a second call for the same folder; if the callback returns null, the walk
    // goes on with the entries read so far.
    if (Error err = fn(path, &entry, read_err)) return err;
  }
  const std::string prefix = dir == "/" ? dir : dir + "/";
  for (const DirEntry& child : entries) {
    const std::string child_path = prefix + child.Name();
    // Children are built from the cleaned folder, so their paths are clean already and need no
    // second Clean.
    if (Error err = WalkFrom(child_path, child_path, child, fn)) return err;
  }
  return Error();
}

}  // namespace

Error FilepathAdapterImpl::WalkDir(const std::string& root, const WalkDirFunc& fn) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    // When the root cannot be examined, the callback gets a null entry, and its result is the
    // result of the walk.
    return fn(root, nullptr, os::NewPathError("lstat", root, errno));
  }
  // The root is reported as given; what lies below it under its clean form.
  DirEntry entry(root, os::BaseName(root), st.st_mode & S_IFMT);
  // For example, the root "a//b/" is reported as given, while its children come out as "a/b/x".
  return WalkFrom(root, Clean(root), entry, fn);
}

Result<std::string> FilepathAdapterImpl::EvalSymlinks(const std::string& path) {
  // realpath given a null buffer allocates its result with malloc, which std::free releases.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return Fail(os::NewPathError("lstat", path, errno));
  return std::string(real.get());
}

}  // namespace velkor::platform::fs
