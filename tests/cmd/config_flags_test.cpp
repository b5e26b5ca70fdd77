// The configuration file merged into real command flags.
#include "cmd/config_flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::cmd {
namespace {

TEST(ConfigFlagsTest, FileFillsOnlyWhatTheCommandLineLeftOpen) {
  platform::cli::FlagSet flags;
  int parallel = 0, retry = 0;
  bool secure = true;
  std::vector<std::string> skip;
  std::string backoff;
  flags.IntVar(&parallel, "parallel", "", 4, "workers");
  flags.IntVar(&retry, "retry", "", 3, "retries");
  flags.BoolVar(&secure, "source-secure", "", true, "TLS");
  flags.StringArrayVar(&skip, "skip", "", {"default"}, "skip");
  flags.StringVar(&backoff, "retry-backoff", "", "1s", "backoff");
  ASSERT_FALSE(flags.Set("retry", "7"));  // as given on the command line

  config::File f;
  f.Options.Parallel = 8;
  f.Options.Retry = 9;
  f.Source.Secure = false;
  f.Policy.Skip = {"a", "b"};
  f.Hooks.OnKey = "echo";  // no such flag here
  ConfigFlags view(flags);
  ASSERT_FALSE(config::ApplyToFlags(f, view));

  EXPECT_EQ(parallel, 8);
  EXPECT_EQ(retry, 7);
  EXPECT_FALSE(secure);
  EXPECT_EQ(skip, (std::vector<std::string>{"a", "b"}));  // the default is replaced, not kept
  EXPECT_EQ(backoff, "1s");
  EXPECT_TRUE(flags.Changed("parallel"));
  EXPECT_FALSE(flags.Changed("retry-backoff"));
}

}  // namespace
}  // namespace velkor::cmd
