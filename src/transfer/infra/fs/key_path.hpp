// The one way an object key becomes a path below a folder endpoint's root.
//
// Keys come from another endpoint (an S3 bucket, or a verification reading a
// folder with an S3 source's keys), so a key must never name the root itself,
// a place outside it, or a place reached through a symbolic link that leads
// out of it. Thread-safety: stateless functions.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"

namespace velkor::fs {

// The lexical part of the check: the cleaned join of root and key, or an
// error when the key holds a NUL byte, is absolute, or does not clean to a
// path strictly below the root. Touches no file.
Result<std::string> JoinKey(platform::fs::PathAdapter& paths, const std::string& root,
                            const std::string& key);

// JoinKey, then refuses the key when a folder on its way below the root is a
// symbolic link that resolves outside the root. The last element may be a
// link (a listed file can be one); it is not followed here.
Result<std::string> KeyPath(platform::fs::PathAdapter& paths, platform::os::Adapter& os,
                            const std::string& root, const std::string& key);

}  // namespace velkor::fs
