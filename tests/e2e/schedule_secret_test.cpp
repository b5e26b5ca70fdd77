// The schedule and secret commands as a user runs them: the built program as
// a child process, with fake scheduler tools first on PATH, a private
// application home, the file keyring and (where asked) a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;

const std::string kVelkor = std::string(VELKOR_BINARY_DIR) + "/velkor";

// The fake keeps its table in the temporary root, one folder above bin. "-l" prints the table, or
// fails with a no-crontab message when none exists, and "-" replaces the table from standard
// input.
constexpr const char* kFakeCrontab = R"(#!/bin/sh
D="$(dirname "$0")/.."
case "$1" in
  -l) if [ -f "$D/table" ]; then cat "$D/table"; exit 0; fi
      echo "no crontab for tester" >&2; exit 1 ;;
  -) cat > "$D/table" ;;
esac
)";

// Any systemctl call is a mistake here: it leaves a mark and fails.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/../systemctl-called"
exit 1
)";

class ScheduleSecretE2ETest : public ::testing::Test {
 protected:
  // Both fakes are written to bin and made executable, so lookup through PATH finds them before
  // the system tools.
  void SetUp() override {
    for (const auto& [name, body] :
         {std::pair{"crontab", kFakeCrontab}, std::pair{"systemctl", kFakeSystemctl}}) {
      fs::path p = tmp_.Write(std::string("bin/") + name, body);
      ::chmod(p.c_str(), 0755);
    }
  }

  testing::ProcessResult Velkor(std::vector<std::string> args, const std::string& input = "",
                                std::map<std::string, std::string> extra = {}) {
    std::vector<std::string> argv = {kVelkor};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, input, std::move(extra));
  }
  // Each child gets a private home, the fake tools first on PATH, the keyring password, a bus
  // socket that does not exist, an empty DISPLAY and UTC time. Entries in extra replace defaults
  // of the same name. If the child cannot be started, the test is marked failed and an empty
  // result is returned, so the caller carries on.
  testing::ProcessResult Child(const std::vector<std::string>& argv, const std::string& input,
                               std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> env = {
        {"HOME", tmp_.str()},
        {"VELKOR_HOME", (tmp_.path() / "apphome").string()},
        {"PATH", (tmp_.path() / "bin").string() + ":" + std::getenv("PATH")},
        {"VELKOR_KEYRING_PASSWORD", "pw"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp_.str() + "/no-bus"},
        {"DISPLAY", ""},
        {"TZ", "UTC"},
    };
    for (auto& [k, v] : extra) env[k] = v;
    auto r = testing::RunProcess(argv, input, env);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : testing::ProcessResult{};
  }

  testing::TempDir tmp_;
};

TEST_F(ScheduleSecretE2ETest, ScheduleInstallListStatusRemoveThroughCron) {
  const std::string cfg = tmp_.Write("jobs/nightly.yaml", "source:\n  url: /data\n").string();
  // "1h" is shown as "1h0m0s", and the Command line uses the program's canonical path. The extra
  // --brief appears only in the crontab entry.
  auto install = Velkor({"schedule", "install", "--name", "nightly", "--config", cfg, "--every",
                         "1h", "--backend", "cron", "--extra-arg", "--brief"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(install.out,
            "✓ Scheduled job \"nightly\" installed\n"
            "  Backend:   cron\n"
            "  Trigger:   every 1h0m0s\n"
            "  Command:   " +
                fs::canonical(kVelkor).string() + " sync --config " + cfg + "\n");
  // The crontab runs this very program on the configuration file.
  const std::string table = tmp_.Read("table");
  EXPECT_NE(table.find(fs::canonical(kVelkor).string() + " sync --config " + cfg + " --brief"),
            std::string::npos)
      << table;

  auto list = Velkor({"schedule", "list", "--backend", "cron"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("nightly  cron     @every 1h0m0s  " + cfg + "  --\n"), std::string::npos)
      << list.out;
  auto status = Velkor({"schedule", "status", "--name", "nightly", "--backend", "cron"});
  EXPECT_EQ(status.out, "Name:      nightly\nInstalled: true\nActive:    true\n");

  auto removed = Velkor({"schedule", "remove", "--name", "nightly", "--backend", "cron"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // Removal rewrites the table without the job.
  EXPECT_EQ(tmp_.Read("table").find("nightly"), std::string::npos);

  // A failure: exit status 1, the error without the usage text, then the log line.
  auto missing = Velkor({"schedule", "status", "--name", "nightly", "--backend", "cron"});
  // After removal, status for the same job fails.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("Error: no scheduled job named \"nightly\"\n"))
      << missing.err;
  EXPECT_NE(missing.err.find(" command failed: no scheduled job named \"nightly\"\n"),
            std::string::npos);
  EXPECT_EQ(missing.err.find("Usage:"), std::string::npos);
  // The cron backend was asked for, so the fake systemctl never left its mark.
  EXPECT_FALSE(fs::exists(tmp_.path() / "systemctl-called"));
}

TEST_F(ScheduleSecretE2ETest, SecretKeepsValuesOutOfRedirectedOutput) {
  auto set = Velkor({"secret", "set", "prod", "--access-key", "AK", "--secret-key", "SK-hidden"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "✓ stored \"prod\"\n");
  // Nothing in the keyring folder shows the value in the clear.
  for (const auto& f : fs::directory_iterator(tmp_.path() / "apphome" / "secrets")) {
    // Read takes a path relative to the temporary root.
    EXPECT_EQ(tmp_.Read(fs::relative(f.path(), tmp_.path())).find("SK-hidden"), std::string::npos);
  }

  auto get = Velkor({"secret", "get", "prod"});
  EXPECT_EQ(get.out, "prod (stored; use --show to reveal)\n");
  // Piped input is not a terminal, so --show is refused.
  auto show = Velkor({"secret", "get", "prod", "--show"}, "from a file\n");
  EXPECT_EQ(show.exit_code, 1);
  EXPECT_TRUE(show.err.starts_with("Error: --show refuses to print secrets to a non-terminal\n"));
  // A typed line on piped input is not used; the missing key must come from a flag.
  auto prompt = Velkor({"secret", "set", "dev", "--access-key", "AK"}, "typed\n");
  EXPECT_EQ(prompt.exit_code, 1);
  EXPECT_TRUE(prompt.err.starts_with(
      "Error: Secret key:  must be provided via flag when not running interactively\n"));
  auto locked = Velkor({"secret", "set", "dev", "--access-key", "AK", "--secret-key", "SK"}, "",
                       {{"VELKOR_KEYRING_PASSWORD", ""}});
  EXPECT_EQ(locked.exit_code, 1);
  EXPECT_NE(locked.err.find("keyring is locked: set VELKOR_KEYRING_PASSWORD or run interactively"),
            std::string::npos)
      << locked.err;

  auto list = Velkor({"secret", "list"});
  EXPECT_EQ(list.out, "prod\n");
  // None of the outputs, successful or failed, contains the secret value.
  for (const auto* r : {&set, &get, &show, &prompt, &locked, &list}) {
    EXPECT_EQ((r->out + r->err).find("SK-hidden"), std::string::npos);
  }
  auto rm = Velkor({"secret", "rm", "prod"});
  EXPECT_EQ(rm.out, "✓ removed \"prod\"\n");
  EXPECT_EQ(Velkor({"secret", "list"}).out, "No secrets.\n");
}

TEST_F(ScheduleSecretE2ETest, SecretPromptsAndShowsOnATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
  // script gives the program a pseudo-terminal for input and output.
  auto set = Child({"script", "-qec", kVelkor + " secret set dev", "/dev/null"}, "AK2\nSK2\n", {});
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  EXPECT_NE(set.out.find("Access key: "), std::string::npos) << set.out;
  EXPECT_NE(set.out.find("✓ stored \"dev\""), std::string::npos) << set.out;

  auto show = Child({"script", "-qec", kVelkor + " secret get dev --show", "/dev/null"}, "", {});
  ASSERT_EQ(show.exit_code, 0) << show.out << show.err;
  // The terminal turns each newline into "\r\n".
  EXPECT_EQ(show.out, "Name:       dev\r\nAccess key: AK2\r\nSecret key: SK2\r\n");

  // Typed at a terminal but written to a file: refused, the file stays empty.
  const std::string file = (tmp_.path() / "shown.txt").string();
  // The shell redirect makes standard output a file while input stays on the pseudo-terminal. The
  // error still reaches the terminal, so it shows in out.
  auto redirected = Child(
      {"script", "-qec", kVelkor + " secret get dev --show > '" + file + "'", "/dev/null"}, "", {});
  EXPECT_NE(redirected.exit_code, 0);
  EXPECT_NE(redirected.out.find("--show refuses to print secrets to a non-terminal"),
            std::string::npos)
      << redirected.out;
  // The redirect creates the file, but the command writes nothing into it.
  EXPECT_EQ(tmp_.Read("shown.txt"), "");
}

}  // namespace
}  // namespace velkor
