// The MD5 of a file as the system's `md5sum` program computes it, run as a
// child process, so digests are checked against an independent tool.
#pragma once

#include <string>

namespace velkor::testing {

// 32 lower-case hex digits, or "" when md5sum failed. Sets an environment
// variable, so call it from one thread at a time.
std::string Md5sum(const std::string& path);

}  // namespace velkor::testing
