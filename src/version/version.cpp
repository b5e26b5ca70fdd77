/*
 * Holds the version string fixed at compile time and reports the operating system and processor
 * the binary was compiled for, detected from predefined compiler macros.
 */
#include "version/version.hpp"

#ifndef VELKOR_VERSION
// Builds that don't define VELKOR_VERSION report "dev".
#define VELKOR_VERSION "dev"
#endif

namespace velkor::version {

const char* const rawVersion = VELKOR_VERSION;

std::string BuildPlatform() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  std::string cpu = "amd64";
#elif defined(__aarch64__)
  std::string cpu = "arm64";
#elif defined(__arm__)
  std::string cpu = "arm";
#elif defined(__i386__)
  std::string cpu = "386";
#elif defined(__riscv) && __riscv_xlen == 64
  std::string cpu = "riscv64";
#else
  std::string cpu = "unknown";
#endif
  return os + "/" + cpu;
}

}  // namespace velkor::version
