/*
 * Checks that BuildPlatform returns "linux/" plus an architecture name mapped from uname's machine
 * field, and that rawVersion is non-empty.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <string>

namespace velkor::version {
namespace {

TEST(VersionTest, PlatformNamesTheMachineItRunsOn) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const std::map<std::string, std::string> names = {
      {"x86_64", "amd64"}, {"aarch64", "arm64"}, {"armv7l", "arm"}, {"i686", "386"}};
  auto it = names.find(u.machine);
  // Machines missing from the map skip the test instead of failing it.
  if (it == names.end()) GTEST_SKIP() << "no expectation for " << u.machine;
  EXPECT_EQ(BuildPlatform(), "linux/" + it->second);
  EXPECT_STRNE(rawVersion, "");
}

}  // namespace
}  // namespace velkor::version
