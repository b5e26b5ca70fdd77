// The program's version, fixed when it is built.
#pragma once

#include <string>

namespace velkor::version {

// The build-time version string, e.g. "0.5.1".
extern const char* const rawVersion;

// The operating system and processor the program was built for, written as
// "<os>/<processor>" ("linux/amd64").
std::string BuildPlatform();

}  // namespace velkor::version
