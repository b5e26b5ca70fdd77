#include "support/md5sum.hpp"

#include <stdio.h>

#include <array>

namespace velkor::testing {

std::string Md5sum(const std::string& path) {
  // The path goes in the environment, never into the command text.
  const std::string command = "md5sum -- \"$VELKOR_MD5SUM_PATH\"";
  ::setenv("VELKOR_MD5SUM_PATH", path.c_str(), 1);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::array<char, 33> digest{};
  size_t n = ::fread(digest.data(), 1, 32, pipe);
  ::pclose(pipe);
  if (n != 32) return "";
  return std::string(digest.data(), 32);
}

}  // namespace velkor::testing
