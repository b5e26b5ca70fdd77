/*
 * Tests execRunner, which runs a program with an argument list, feeds it the given input and
 * returns its output, and its LookPath search. The checks cover arguments passing through with no
 * shell interpretation, empty input, a 1 MiB round trip, the format of failure text, a program
 * that cannot start, ending the run through the context, and finding executables on the PATH.
 */
#include "transfer/infra/scheduler/runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sched_env.hpp"

namespace velkor::scheduler {
namespace {

using testenv::SchedEnv;

TEST(CommandRunnerTest, PassesInputAndArgumentsWithoutShell) {
  execRunner runner;
  // cat echoes the input; the arguments reach printf untouched by any shell.
  Result<std::string> out = runner.Run(Context::Background(), "line one\nline two\n", "cat", {});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "line one\nline two\n");

  // printf repeats its format for each argument, so the four arguments give four bracketed items
  // with their shell characters intact.
  out = runner.Run(Context::Background(), "", "printf", {"[%s]", "$(id)", "a b", ";", "*"});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "[$(id)][a b][;][*]");
}

TEST(CommandRunnerTest, EmptyInputIsTheNullDevice) {
  execRunner runner;
  // Without input the child must see end of file at once rather than wait.
  Result<std::string> out = runner.Run(Context::Background(), "", "cat", {});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "");
}

TEST(CommandRunnerTest, LargeInputAndOutputDoNotDeadlock) {
  execRunner runner;
  // 1 MiB each way is far more than a pipe buffer holds, so input has to be written while output
  // is read; otherwise both sides would block.
  std::string big(1 << 20, 'x');
  Result<std::string> out = runner.Run(Context::Background(), big, "cat", {});
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(out->size(), big.size());
}

TEST(CommandRunnerTest, FailureTextCarriesProgramArgumentsStatusAndDetail) {
  execRunner runner;
  struct Case {
    std::string script;
    std::string want;
  };
  // Failure text is the program and its arguments, then "exit status N", then trimmed stderr. When
  // stderr is empty it falls back to stdout, and it is empty when both are, as with "exit 3". The
  // last case shows stderr chosen over stdout.
  const std::vector<Case> cases = {
      {"echo 'no crontab for alice' >&2; exit 1", "sh -c {}: exit status 1: no crontab for alice"},
      {"exit 3", "sh -c {}: exit status 3: "},
      {"echo '  from stdout  '; exit 2", "sh -c {}: exit status 2: from stdout"},
      {"echo out; echo ' err ' >&2; exit 4", "sh -c {}: exit status 4: err"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = runner.Run(Context::Background(), "", "sh", {"-c", c.script});
    ASSERT_FALSE(out.has_value()) << c.script;
    std::string want = c.want;
    // The expected text contains the script itself, since it is the argument after -c.
    want.replace(want.find("{}"), 2, c.script);
    EXPECT_EQ(out.error().Text(), want);
  }
}

TEST(CommandRunnerTest, MissingProgramFailsToStart) {
  execRunner runner;
  Result<std::string> out =
      runner.Run(Context::Background(), "", "velkor-no-such-tool", {"-l", "x"});
  ASSERT_FALSE(out.has_value());
  // A program that cannot be found fails at start, and its error names the command and the exec
  // step.
  EXPECT_TRUE(out.error().Text().starts_with("velkor-no-such-tool -l x: exec "))
      << out.error().Text();
}

TEST(CommandRunnerTest, EndingTheContextKillsTheChild) {
  execRunner runner;
  // The 100 ms deadline ends the 30 s sleep, and the error must match ErrDeadlineExceeded.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  Result<std::string> out = runner.Run(ctx, "", "sleep", {"30"});
  cancel();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(Is(out.error(), ErrDeadlineExceeded())) << out.error().Text();

  // The context is cancelled before Run, so even "true", which would succeed, returns ErrCanceled.
  auto [done, cancel2] = WithCancel(Context::Background());
  cancel2();
  out = runner.Run(done, "", "true", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(Is(out.error(), ErrCanceled()));
}

TEST(CommandRunnerTest, LookPathSearchesPathForExecutables) {
  SchedEnv env;
  env.Fake("velkor-fake-tool", "exit 0\n");
  // The file exists on the PATH but is not marked executable, so LookPath must skip it.
  env.Touch("bin/velkor-not-executable", "#!/bin/sh\n");
  execRunner runner;
  Result<std::string> found = runner.LookPath("velkor-fake-tool");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  // The result is the full path inside env.bin().
  EXPECT_EQ(*found, (env.bin() / "velkor-fake-tool").string());
  EXPECT_FALSE(runner.LookPath("velkor-not-executable").has_value());
  EXPECT_FALSE(runner.LookPath("velkor-nowhere").has_value());
  // A name containing a slash is checked as given, not searched for on the PATH.
  EXPECT_TRUE(runner.LookPath("/bin/sh").has_value());
}

}  // namespace
}  // namespace velkor::scheduler
