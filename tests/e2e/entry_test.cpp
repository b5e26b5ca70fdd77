// The velkor binary as a user runs it: exit status and the last line on
// standard error.
#include <gtest/gtest.h>

#include <string>

#include "cmd/root.hpp"
#include "support/process.hpp"

namespace velkor {
namespace {

// The built program's path comes from a directory macro supplied by the build.
const std::string kVelkor = std::string(VELKOR_BINARY_DIR) + "/velkor";

// Whether `line` is "YYYY/MM/DD hh:mm:ss " followed by `message`.
bool IsLogLine(const std::string& line, const std::string& message) {
  // The length must be the 20-character prefix plus the message exactly. Every 'd' must be a digit
  // and every other character must match as written.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() != shape.size() + message.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.substr(shape.size()) == message;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  // One trailing newline is dropped first, so the last line with text is returned. Text without
  // any newline comes back whole.
  if (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(VelkorEntryTest, SuccessExitsZero) {
  const std::string line = "velkor version " + cmd::VersionText() + "\n";
  // Both forms print the same version line and nothing on the error stream.
  for (const char* arg : {"version", "--version"}) {
    auto r = testing::RunProcess({kVelkor, arg});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, line);
    EXPECT_EQ(r->err, "");
  }
  auto help = testing::RunProcess({kVelkor, "--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_TRUE(help->out.find("Usage:\n  velkor [command]\n") != std::string::npos) << help->out;
}

TEST(VelkorEntryTest, FailureExitsOneWithATimestampedLogLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"completion"}, "unknown command \"completion\" for \"velkor\""},
      {{"secret", "set"}, "accepts 1 arg(s), received 0"},
      {{"version", "--lang", "en-US"}, "no flags are allowed for the version command"},
      {{"sync", "--parallel", "x"},
       "invalid argument \"x\" for \"--parallel\" flag: invalid syntax"},
  };
  // Each failure exits with 1 and leaves standard output empty. The error stream starts with the
  // "Error: " line and ends with a timestamped "command failed: " line for the same message.
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kVelkor};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing::RunProcess(argv);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->out, "");
    EXPECT_TRUE(r->err.starts_with("Error: " + c.error + "\n")) << r->err;
    EXPECT_TRUE(IsLogLine(LastLine(r->err), "command failed: " + c.error)) << r->err;
  }
}

}  // namespace
}  // namespace velkor
