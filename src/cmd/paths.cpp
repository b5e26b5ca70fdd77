/*
 * Expands a leading tilde using $HOME. The tilde and at most one following slash are dropped, and
 * the rest is joined by the platform path adapter. An unset or empty HOME leaves the text
 * unchanged.
 */
#include "cmd/paths.hpp"

#include <cstdlib>

#include "platform/fs/path.hpp"

namespace velkor::cmd {

std::string expandTilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  std::string rest = path.substr(1);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  platform::fs::FilepathAdapterImpl paths;
  return paths.Join({home, rest});
}

}  // namespace velkor::cmd
