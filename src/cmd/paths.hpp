// Paths as the user types them on the command line.
#pragma once

#include <string>

namespace velkor::cmd {

// A leading "~" becomes the user's home directory ($HOME): "~" alone is the
// home directory, "~/x" and "~x" are joined to it (other users' homes are
// not looked up). Without a known home directory the text is unchanged.
std::string expandTilde(const std::string& path);

}  // namespace velkor::cmd
