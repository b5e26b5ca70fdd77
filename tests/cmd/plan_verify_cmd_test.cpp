/*
 * Drives the plan verify command through a fresh command tree per invocation, with its output and
 * error streams captured. The first test feeds invalid flag combinations and expects each exact
 * error message, printed once without usage text. It also expects the state database never to be
 * created, so all of these checks run before any store is opened. The second test syncs a small
 * source tree for real, then verifies that run against an untouched destination, a destination
 * with one altered file, and a run id the database does not know.
 */
#include "cmd/plan_verify_cmd.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.hpp"

namespace velkor::cmd {
namespace {

namespace stdfs = std::filesystem;

// Builds and executes one tree in the constructor, so each command line starts from default flag
// values; the streams and error are read afterwards.
struct TreeRun {
  explicit TreeRun(const platform::cli::Arguments& args) {
    tree.rootCmd.SetOut(&out);
    tree.rootCmd.SetErr(&err);
    error = tree.Execute(args);
  }
  CommandTree tree;
  std::ostringstream out, err;
  Error error;
};

TEST(CmdPlanVerifyTest, ChecksBeforeOpeningAnything) {
  testing::TempDir tmp;
  const std::string state = tmp.str() + "/state.db";
  struct Case {
    platform::cli::Arguments args;
    std::string error;
  } cases[] = {
      {{"--destination", "/d"}, "--run-id is required (set via CLI or config file)"},
      {{"--run-id", "r1"}, "--destination is required (set via CLI or config file)"},
      {{"--run-id", "r1", "--destination", "/d", "--brief", "--silent"},
       "--ui, --silent, and --brief are mutually exclusive; specify only one"},
      {{"--run-id", "r1", "--destination", "/d", "--parallel", "0"},
       "--parallel must be greater than zero"},
      {{"--run-id", "r1", "--destination", "/d", "--drain-timeout", "-1"},
       "--drain-timeout must be non-negative"},
      {{"--run-id", "r1", "--destination", "/d", "--drain-timeout", "0"},
       "--drain-timeout requires --status-addr"},
      {{"--run-id", "r1", "--destination", "s3://b", "--destination-endpoint", "h:1",
        "--destination-auth", "keyring"},
       "destination endpoint \"s3://b\" requires flags: --destination-secret-ref"},
      {{"--run-id", "r1", "--destination", "ftp://x"},
       "unsupported endpoint scheme \"ftp\" in ftp://x"},
  };
  for (const Case& c : cases) {
    // The same state path goes into every case, so the single existence check after the loop
    // covers all of them.
    platform::cli::Arguments args = {"plan", "verify", "--state-path", state};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TreeRun r(args);
    EXPECT_EQ(r.error.Text(), c.error);
    // Equality, not a prefix, is what shows the usage block is left out for these errors.
    EXPECT_EQ(r.err.str(), "Error: " + c.error + "\n");  // no usage text
  }
  EXPECT_FALSE(stdfs::exists(state));
}

TEST(CmdPlanVerifyTest, VerifiesACompletedRun) {
  testing::TempDir tmp;
  tmp.Write("src/a.txt", "alpha");
  tmp.Write("src/b.txt", "beta");
  const std::string state = tmp.str() + "/state.db", dst = tmp.str() + "/dst";
  {
    TreeRun sync({"sync", "--source", tmp.str() + "/src", "--destination", dst, "--state-path",
                  state, "--run-id", "r1", "--silent"});
    ASSERT_FALSE(sync.error) << sync.error.Text();
  }
  const platform::cli::Arguments verify = {
      "plan", "verify", "--run-id", "r1", "--destination", dst, "--state-path", state, "--silent"};
  {
    TreeRun ok(verify);
    EXPECT_FALSE(ok.error) << ok.error.Text();
  }
  // Same length as the synced content but different bytes, so a size comparison alone would not
  // catch it.
  tmp.Write("dst/b.txt", "BETA");
  {
    TreeRun bad(verify);
    ASSERT_TRUE(bad.error);
    // Only b.txt differs, so the count is exactly one.
    EXPECT_NE(bad.error.Text().find("1 mismatched"), std::string::npos) << bad.error.Text();
  }
  {
    TreeRun unknown({"plan", "verify", "--run-id", "nope", "--destination", dst, "--state-path",
                     state, "--silent"});
    // An unknown run id fails at the status lookup; only the prefix is checked because the rest is
    // the store's own message.
    EXPECT_TRUE(unknown.error.Text().starts_with("failed to get run status for nope: "))
        << unknown.error.Text();
  }
}

}  // namespace
}  // namespace velkor::cmd
