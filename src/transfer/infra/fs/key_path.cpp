/*
 * Turns an object key into a path strictly below a folder root in two stages. JoinKey checks the
 * cleaned join of root and key lexically. KeyPath then walks each existing folder on the way down
 * and refuses any symbolic link that resolves outside the resolved root, which it looks up at most
 * once per call and only when a link is met.
 */
#include "transfer/infra/fs/key_path.hpp"

#include "platform/quote.hpp"

namespace velkor::fs {

namespace {

Error Refuse(const std::string& key, const std::string& why) {
  return Error::New("invalid object key " + Quote(key) + ": " + why);
}

// Both paths clean.
bool IsBelow(const std::string& path, const std::string& dir) {
  if (dir == ".") return path != "." && path != ".." && path.rfind("../", 0) != 0 && path[0] != '/';
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  // The separator check keeps out a sibling that shares the prefix: root "/data" and path
  // "/data2/x" match in the first five characters, but path[5] is '2', not '/'. The size check
  // refuses the root itself.
  return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

Result<std::string> JoinKey(platform::fs::PathAdapter& paths, const std::string& root,
                            const std::string& key) {
  if (key.find('\0') != std::string::npos) return Fail(Refuse(key, "contains a NUL byte"));
  const std::string local = paths.FromSlash(key);
  if (!local.empty() && local[0] == '/') return Fail(Refuse(key, "is an absolute path"));
  // Joining the root alone cleans it the same way the full path was cleaned, so IsBelow compares
  // like with like.
  const std::string base = paths.Join({root});
  std::string path = paths.Join({root, local});
  if (!IsBelow(path, base)) return Fail(Refuse(key, "does not name a file below the root"));
  return path;
}

Result<std::string> KeyPath(platform::fs::PathAdapter& paths, platform::os::Adapter& os,
                            const std::string& root, const std::string& key) {
  auto joined = JoinKey(paths, root, key);
  if (!joined) return joined;
  const std::string& path = *joined;
  const std::string base = paths.Join({root});
  std::string real_base;  // resolved only when a link is met
  // Each folder between the root and the last element; the first missing one
  // ends the check, since what does not exist yet will be made as folders.
  const size_t first = base == "." ? 0 : base.size() + 1;
  for (size_t sep = path.find('/', first); sep != std::string::npos;
       sep = path.find('/', sep + 1)) {
    const std::string dir = path.substr(0, sep);
    auto info = os.Lstat(dir);
    // A failed Lstat, whether the folder is missing or anything else, stops the check and the
    // joined path is returned.
    if (!info) break;
    if (!info->IsSymlink()) continue;
    auto real = paths.EvalSymlinks(dir);
    if (!real) return Fail(Wrap(real.error(), "invalid object key " + Quote(key)));
    if (real_base.empty()) {
      auto rb = paths.EvalSymlinks(base);
      if (!rb) return Fail(rb.error());
      real_base = *rb;
    }
    // A link that resolves to the root itself is allowed; one resolving anywhere outside it is
    // refused.
    if (*real != real_base && !IsBelow(*real, real_base)) {
      return Fail(Refuse(key, "leads out of the root through the symbolic link " + Quote(dir)));
    }
  }
  return path;
}

}  // namespace velkor::fs
