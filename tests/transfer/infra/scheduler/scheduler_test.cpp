/*
 * Tests backend selection, the registry and log folder the factory opens, job-name checks, and how
 * an argument list becomes a cron shell line or a systemd ExecStart line. A lookup-only runner
 * lets the factory tests choose which tools appear installed without running any program. The
 * command-line tests compare exact quoting, and one also passes the cron line through sh to show
 * that each element arrives as one word. The host-wide and privilege tests rerun this same binary
 * under unshare or setpriv; a marker variable tells the child to run the real checks instead of
 * relaunching again.
 */
#include "transfer/infra/scheduler/scheduler.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sched_env.hpp"
#include "support/process.hpp"
#include "transfer/infra/scheduler/backends.hpp"

namespace velkor::scheduler {
namespace {

namespace fs = std::filesystem;
using testenv::SchedEnv;
using testenv::ScopedEnv;

// Knows which programs are "on the search path"; runs nothing.
class lookupRunner : public commandRunner {
 public:
  // The set holds the program names that LookPath reports as present; every other name is reported
  // missing.
  explicit lookupRunner(std::set<std::string> found) : found_(std::move(found)) {}
  Result<std::string> LookPath(std::string_view name) const override {
    // Each found name maps to a path under /usr/bin; any other name yields a "not found" error,
    // which is how a case makes systemctl absent.
    if (found_.contains(std::string(name))) return "/usr/bin/" + std::string(name);
    return Fail(Error::New("not found"));
  }
  Result<std::string> Run(const Context&, std::string_view, std::string_view,
                          const std::vector<std::string>&) const override {
    // Run always fails with a fixed error, so selection is expected to decide from LookPath and
    // folder checks alone.
    return Fail(Error::New("no program may run while selecting a backend"));
  }

 private:
  std::set<std::string> found_;
};

// Each case sets whether the systemd run folder exists and whether systemctl is found. "auto" and
// the empty name pick systemd only when both are present and fall back to cron otherwise, while an
// explicit "systemd" gives an error instead. Names match case-sensitively, so "Cron" is refused
// like "bogus".
TEST(SchedulerFactoryTest, SelectsAndChecksBackends) {
  SchedEnv env;
  struct Case {
    std::string name;
    bool systemd_dir;
    bool systemctl;
    // An empty want_backend means the case expects exactly want_error.
    std::string want_backend;  // empty: want_error
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"auto", true, true, "systemd", ""},
      {"", true, true, "systemd", ""},
      {"auto", false, true, "cron", ""},
      {"auto", true, false, "cron", ""},
      {"cron", true, true, "cron", ""},
      {"systemd", true, true, "systemd", ""},
      {"systemd", false, true, "", "systemd not available on this host (try --backend cron)"},
      {"systemd", true, false, "", "systemd not available on this host (try --backend cron)"},
      {"launchd", true, true, "", "launchd is only available on macOS"},
      {"taskscheduler", true, true, "", "Task Scheduler is only available on Windows"},
      {"Cron", true, true, "", "unsupported scheduler backend \"Cron\""},
      {"bogus", true, true, "", "unsupported scheduler backend \"bogus\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.systemd_dir ? " with" : " without") + " systemd dir" +
                 (c.systemctl ? ", with" : ", without") + " systemctl");
    // One env is shared by all cases, so the run folder is removed first; otherwise a folder left
    // by an earlier case would leak into a case that wants it absent.
    fs::remove_all(env.host.SystemdRunDir);
    if (c.systemd_dir) fs::create_directories(env.host.SystemdRunDir);
    std::set<std::string> found;
    if (c.systemctl) found.insert("systemctl");
    // env.host points the factory at the temp run folder rather than the real one.
    auto sched =
        newSchedulerWith(c.name, std::make_shared<lookupRunner>(found), env.Registry(), env.host);
    if (c.want_backend.empty()) {
      ASSERT_FALSE(sched.has_value());
      EXPECT_EQ(sched.error().Text(), c.want_error);
    } else {
      ASSERT_TRUE(sched.has_value()) << sched.error().Text();
      EXPECT_EQ((*sched)->Backend().String(), c.want_backend);
    }
  }
}

// NewScheduler takes only the backend name; it opens the registry under $VELKOR_HOME, which
// SchedEnv points at its temp folder, and creating that registry leaves a schedules folder with no
// jobs in it.
TEST(SchedulerFactoryTest, NewSchedulerOpensTheRegistryOfTheHome) {
  SchedEnv env;
  auto sched = NewScheduler("cron");
  ASSERT_TRUE(sched.has_value()) << sched.error().Text();
  EXPECT_TRUE(fs::is_directory(env.dir() / "apphome" / "schedules"));
  auto jobs = (*sched)->List(Context::Background());
  ASSERT_TRUE(jobs.has_value());
  EXPECT_TRUE(jobs->empty());

  // A home that cannot be created: the registry's error, no backend.
  env.Touch("plain-file");
  // A home under a regular file cannot be created. This inner ScopedEnv overrides the outer one
  // until the test ends.
  ScopedEnv home("VELKOR_HOME", (env.dir() / "plain-file" / "home").string());
  sched = NewScheduler("cron");
  ASSERT_FALSE(sched.has_value());
  EXPECT_NE(sched.error().Text().find("create app home"), std::string::npos)
      << sched.error().Text();
}

// ensureLogPath fills an empty LogPath with <home>/logs/<name>.log and creates the logs folder,
// keeps a path that is already set, and leaves the path empty when the home cannot be created.
TEST(SchedulerFactoryTest, DefaultLogPathLivesInTheHomeLogsFolder) {
  SchedEnv env;
  ports::ScheduledJob job = testenv::NightlyJob();
  ports::ScheduledJob filled = ensureLogPath(job);
  EXPECT_EQ(filled.LogPath, env.LogsDir() + "/nightly.log");
  EXPECT_TRUE(fs::is_directory(env.LogsDir()));

  job.LogPath = "/var/log/mine.log";
  EXPECT_EQ(ensureLogPath(job).LogPath, "/var/log/mine.log");

  env.Touch("plain-file");
  ScopedEnv home("VELKOR_HOME", (env.dir() / "plain-file" / "home").string());
  job.LogPath.clear();
  // The uncreatable home gives an empty path, not a failure.
  EXPECT_EQ(ensureLogPath(job).LogPath, "");
}

// checkJobName returns an error for a bad name. The refused names include empty, space, slash,
// newline, semicolon and non-ASCII bytes; the newline case shows how a name could otherwise add a
// cron line. The accepted ones show that dots, underscores, dashes, a leading dash and even ".."
// pass.
TEST(SchedulerFactoryTest, JobNamesAreCheckedBeforeAnythingIsWritten) {
  for (const char* bad : {"", "a b", "a/b", "x\n* * * * * evil", "n;m", "\xc3\xa9"}) {
    EXPECT_TRUE(checkJobName(bad)) << bad;
  }
  for (const char* good : {"nightly", "a.b_c-D9", "..", "-x"}) {
    EXPECT_FALSE(checkJobName(good)) << good;
  }
}

// Plain words stay bare, words whose only specials are spaces or tabs get double quotes, and words
// with shell-active characters get single quotes. A single quote becomes '\'' and % becomes \%
// outside the quotes, because cron ends the command at a bare %. An empty word becomes '', and a
// leading A=b is quoted so sh cannot read it as an assignment.
TEST(CommandLineTest, ShellLineQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> elements;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"/usr/local/bin/velkor", "sync", "--config", "/etc/velkor/nightly.yaml"},
       "/usr/local/bin/velkor sync --config /etc/velkor/nightly.yaml"},
      {{"/opt/my tools/velkor", "sync", "--config", "/etc/velkor.yaml", "--parallel=8"},
       "\"/opt/my tools/velkor\" sync --config /etc/velkor.yaml --parallel=8"},
      {{"/a\tb"}, "\"/a\tb\""},
      {{"/bin/x", "--parallel 8"}, "/bin/x \"--parallel 8\""},
      {{"/bin/x", "$(id)"}, "/bin/x '$(id)'"},
      {{"/bin/x", "it's"}, "/bin/x 'it'\\''s'"},
      {{"/bin/x", "50%"}, "/bin/x '50'\\%''"},
      {{"/bin/x", ""}, "/bin/x ''"},
      {{"A=b", "x=y"}, "'A=b' x=y"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = shellCommandLine(c.elements);
    ASSERT_TRUE(line.has_value()) << line.error().Text();
    EXPECT_EQ(*line, c.want);
  }
  // Newline, carriage return and DEL are refused, since they cannot be carried on one crontab
  // line.
  for (const char* bad : {"a\nb", "a\rb", "\x7f"}) {
    EXPECT_FALSE(shellCommandLine({"/bin/x", bad}).has_value());
  }
  // The explicit length keeps the embedded NUL that a plain C string would cut off.
  EXPECT_FALSE(shellCommandLine({"/bin/x", std::string("a\0b", 3)}).has_value());
}

// A fake printer shows each argument it receives as <arg>. The line is fed to sh after cron's %
// handling, so any splitting, expansion, globbing or command substitution would change the output
// or create the pwned file.
TEST(CommandLineTest, ShellSeesEveryElementAsOneWord) {
  SchedEnv env;
  env.Fake("argv-printer", "printf '<%s>' \"$@\"\n");
  std::vector<std::string> elements = {
      (env.bin() / "argv-printer").string(),
      "sync",
      "--config",
      env.dir().string() + "/my conf's $HOME.yaml",
      "--parallel 8",
      "$(touch " + env.dir().string() + "/pwned)",
      "; rm -rf /nonexistent",
      "`id`",
      "\"quoted\"",
      "back\\slash\\",
      "50%\\%",
      "*",
      "~",
      "",
      "a|b&c>d<e",
  };
  Result<std::string> line = shellCommandLine(elements);
  ASSERT_TRUE(line.has_value()) << line.error().Text();
  // What cron does before it hands the line to sh: "\%" becomes "%", and a
  // bare "%" would end the command (there must be none).
  std::string cron_line;
  // Mimics cron: a backslash right before % is dropped, and any % without a backslash before it
  // fails the test.
  for (size_t i = 0; i < line->size(); ++i) {
    if ((*line)[i] == '\\' && i + 1 < line->size() && (*line)[i + 1] == '%') continue;
    if ((*line)[i] == '%') {
      ASSERT_TRUE(i > 0 && (*line)[i - 1] == '\\') << *line;
    }
    cron_line += (*line)[i];
  }
  Result<testing::ProcessResult> run = testing::RunProcess({"sh", "-c", cron_line});
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->exit_code, 0) << run->err;
  std::string want;
  // The expected text skips element 0, the program itself.
  for (size_t i = 1; i < elements.size(); ++i) want += "<" + elements[i] + ">";
  EXPECT_EQ(run->out, want);
  // The $(touch ...) element must reach the program as literal text and never run.
  EXPECT_FALSE(fs::exists(env.dir() / "pwned"));
}

TEST(CommandLineTest, SystemdLineEscapesSpecifiersVariablesAndQuotes) {
  struct Case {
    std::vector<std::string> elements;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"/usr/local/bin/velkor", "sync", "--config", "/etc/velkor/nightly.yaml"},
       "/usr/local/bin/velkor sync --config /etc/velkor/nightly.yaml"},
      {{"/opt/my tools/velkor", "--parallel 8"}, "\"/opt/my tools/velkor\" \"--parallel 8\""},
      {{"/bin/x", "%h", "$HOME", "${X}"}, "/bin/x \"%%h\" \"$$HOME\" \"$${X}\""},
      {{"/bin/x", ";", "a\"b\\c"}, "/bin/x \";\" \"a\\\"b\\\\c\""},
  };
  for (const Case& c : cases) {
    Result<std::string> line = systemdCommandLine(c.elements);
    ASSERT_TRUE(line.has_value()) << line.error().Text();
    EXPECT_EQ(*line, c.want);
  }
  // A relative or prefixed executable would be read as a systemd modifier.
  EXPECT_FALSE(systemdCommandLine({"-/bin/x"}).has_value());
  // A bare program name is refused: the executable has to be an absolute path.
  EXPECT_FALSE(systemdCommandLine({"velkor"}).has_value());
  // A newline would start another unit setting, so it is refused.
  EXPECT_FALSE(systemdCommandLine({"/bin/x", "a\nExecStartPre=/bin/evil"}).has_value());
}

}  // namespace
}  // namespace velkor::scheduler

namespace velkor::scheduler {
namespace {

namespace fs = std::filesystem;
using testenv::SchedEnv;

// Reruns this test binary for one test with `prefix` in front (a private
// mount namespace, another user) and `marker` set, and reports whether
// it passed.
void RunInside(const std::vector<std::string>& prefix, const std::string& test,
               const std::string& marker) {
  // The prefix comes first, then this test binary found through /proc/self/exe, then a filter for
  // the one test.
  std::vector<std::string> argv = prefix;
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + test);
  // The marker is set in the child's environment, so there the test takes its real path instead of
  // relaunching.
  Result<testing::ProcessResult> run = testing::RunProcess(argv, "", {{marker, "1"}});
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  // A zero exit alone would also come from a filter that matched nothing or a skipped test; the
  // PASSED line for exactly one test rules both out.
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test."), std::string::npos) << run->out;
}

// This looks a tool up on the real PATH through execRunner.
bool HaveTool(const char* name) { return execRunner().LookPath(name).has_value(); }

// Host-wide installs into the real default folders, each covered by a tmpfs
// in a private mount namespace so that nothing reaches the host.
TEST(SchedulerHostWideTest, DefaultFoldersInAPrivateMountNamespace) {
  // Outer run: without the marker it needs root and unshare, then reruns inside a private mount
  // namespace with tmpfs mounted over /etc/cron.d, /etc/systemd/system and /run/systemd. The exec
  // "$@" hands control to the binary, with "sh" as $0.
  if (std::getenv("VELKOR_SCHED_PRIVATE_MOUNTS") == nullptr) {
    if (::geteuid() != 0 || !HaveTool("unshare")) GTEST_SKIP() << "needs root and unshare";
    RunInside({"unshare", "-m", "--propagation", "private", "sh", "-c",
               "mount -t tmpfs tmpfs /etc/cron.d && mount -t tmpfs tmpfs /etc/systemd/system && "
               "mount -t tmpfs tmpfs /run/systemd && exec \"$@\"",
               "sh"},
              "SchedulerHostWideTest.*", "VELKOR_SCHED_PRIVATE_MOUNTS");
    return;
  }
  SchedEnv env;
  env.Fake("systemctl", "exit 0\n");
  // This folder lives on the tmpfs, and it is what lets "auto" choose systemd in the next step.
  fs::create_directories("/run/systemd/system");
  Context ctx = Context::Background();
  ports::ScheduledJob job = testenv::NightlyJob();
  job.System = true;

  auto sched = NewScheduler("auto");
  ASSERT_TRUE(sched.has_value()) << sched.error().Text();
  ASSERT_EQ((*sched)->Backend().String(), "systemd");
  ASSERT_FALSE((*sched)->Install(ctx, job));
  EXPECT_TRUE(fs::exists("/etc/systemd/system/velkor-nightly.service"));
  EXPECT_TRUE(fs::exists("/etc/systemd/system/velkor-nightly.timer"));
  // The job is host-wide, so systemctl runs without --user.
  EXPECT_EQ(env.Calls(), "systemctl daemon-reload\nsystemctl enable --now velkor-nightly.timer\n");
  ASSERT_FALSE((*sched)->Remove(ctx, "nightly"));
  EXPECT_TRUE(fs::is_empty("/etc/systemd/system"));

  sched = NewScheduler("cron");
  ASSERT_TRUE(sched.has_value()) << sched.error().Text();
  ASSERT_FALSE((*sched)->Install(ctx, job));
  // The cron.d line names root as its user and appends output to the default log file, because
  // cron keeps no output of its own.
  EXPECT_EQ(testenv::ReadAll("/etc/cron.d/velkor-nightly"),
            "# velkor scheduled backup: nightly\n"
            "0 2 * * * root /usr/local/bin/velkor sync --config /etc/velkor/nightly.yaml >> " +
                env.LogsDir() + "/nightly.log 2>&1\n");
  ASSERT_FALSE((*sched)->Remove(ctx, "nightly"));
  EXPECT_TRUE(fs::is_empty("/etc/cron.d"));
}

// The real privilege check, run as an unprivileged user.
TEST(SchedulerPrivilegeTest, HostWideInstallNeedsEffectiveRoot) {
  // Same relaunch as uid and gid 65534, with supplementary groups cleared.
  if (std::getenv("VELKOR_SCHED_UNPRIVILEGED") == nullptr) {
    if (::geteuid() != 0 || !HaveTool("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    RunInside({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
              "SchedulerPrivilegeTest.*", "VELKOR_SCHED_UNPRIVILEGED");
    return;
  }
  ASSERT_NE(::geteuid(), 0u);
  EXPECT_FALSE(isElevated());
  ports::ScheduledJob job = testenv::NightlyJob();
  job.System = true;
  // Each backend is built straight from its constructor with a default hostLayout rather than
  // env.host, whose Elevated hook would give the answer. All four must refuse with the same
  // message, even those for other platforms.
  for (const char* backend : {"cron", "systemd", "launchd", "taskscheduler"}) {
    auto sched = backendConstructors().at(backend)(std::make_shared<execRunner>(),
                                                   appdir::Registry("/nonexistent"), hostLayout{});
    EXPECT_EQ(sched->Install(Context::Background(), job).Text(),
              "--system requires root (Linux/macOS) or Administrator (Windows)")
        << backend;
  }
}

}  // namespace
}  // namespace velkor::scheduler
