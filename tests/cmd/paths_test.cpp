/*
 * Tests expandTilde against a HOME value set for the length of each test.
 */
#include "cmd/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/scoped_env.hpp"

namespace velkor::cmd {
namespace {

// HOME's trailing slash is dropped and the result is cleaned, so "~/data/../x" gives "/home/u/x";
// "~alice/x" is joined under this HOME as alice/x.
TEST(CmdExpandTildeTest, HomeDirectoryOnlyForALeadingTilde) {
  velkor::testing::ScopedEnv env("HOME", "/home/u/");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/data/../x", "/home/u/x"},
      {"~alice/x", "/home/u/alice/x"},
      {"/abs/~", "/abs/~"},
      {"rel/~x", "rel/~x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTilde(c.in), c.out) << c.in;
}

// With HOME empty there is no home to put in, so the text is returned unchanged.
TEST(CmdExpandTildeTest, UnknownHomeLeavesTheText) {
  velkor::testing::ScopedEnv env("HOME", "");
  EXPECT_EQ(expandTilde("~/x"), "~/x");
}

}  // namespace
}  // namespace velkor::cmd
