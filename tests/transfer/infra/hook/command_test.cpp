// Shell-command hooks against real `sh` child processes: what they see,
// how their endings are reported, and that outside text never becomes shell
// code.
#include "transfer/infra/hook/command.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "transfer/infra/hook/hook_test_support.hpp"

namespace velkor::hook {
namespace {

CommandAdapter Adapter(const std::string& phase, const std::string& command,
                       const OutputFile& out) {
  return CommandAdapter({{phase, command}}, std::make_shared<shellRunner>(), out.fd());
}

ports::HookEvent RunEvent(const std::string& phase) {
  ports::HookEvent e;
  e.Phase = phase;
  e.RunID = "run-1";
  e.SourceURI = "s3://src/p";
  e.DestURI = "/tmp/dst";
  return e;
}

TEST(HookEnvironmentTest, EntriesInOrderAndOnlyWhereTheEventHasThem) {
  ports::HookEvent finished = RunEvent("finally");
  finished.Status = "failed";
  finished.Stats = ports::HookStats{10, 7, 2, 1, 4096, 12.5};
  finished.Error = Error::New("upload failed on b: disk full");

  ports::HookEvent object;
  object.Phase = "object";
  object.RunID = "run-1";
  object.Status = "completed";
  object.Key = "a/b.txt";
  object.Size = 42;

  ports::HookEvent versioned = object;
  versioned.VersionID = "v1";
  versioned.Stats = ports::HookStats{0, 0, 0, 0, 0, 3};

  struct Case {
    const char* name;
    ports::HookEvent event;
    EnvEntries want;
  };
  const Case cases[] = {
      {"start",
       RunEvent("start"),
       {{"VELKOR_PHASE", "start"},
        {"VELKOR_RUN_ID", "run-1"},
        {"VELKOR_STATUS", ""},
        {"VELKOR_SOURCE", "s3://src/p"},
        {"VELKOR_DESTINATION", "/tmp/dst"}}},
      {"run with statistics and error",
       finished,
       {{"VELKOR_PHASE", "finally"},
        {"VELKOR_RUN_ID", "run-1"},
        {"VELKOR_STATUS", "failed"},
        {"VELKOR_SOURCE", "s3://src/p"},
        {"VELKOR_DESTINATION", "/tmp/dst"},
        {"VELKOR_OBJECTS_TOTAL", "10"},
        {"VELKOR_OBJECTS_TRANSFERRED", "7"},
        {"VELKOR_OBJECTS_SKIPPED", "2"},
        {"VELKOR_OBJECTS_FAILED", "1"},
        {"VELKOR_BYTES_TRANSFERRED", "4096"},
        {"VELKOR_DURATION_SECONDS", "12.5"},
        {"VELKOR_ERROR", "upload failed on b: disk full"}}},
      {"object without version id",
       object,
       {{"VELKOR_PHASE", "object"},
        {"VELKOR_RUN_ID", "run-1"},
        {"VELKOR_STATUS", "completed"},
        {"VELKOR_SOURCE", ""},
        {"VELKOR_DESTINATION", ""},
        {"VELKOR_KEY", "a/b.txt"},
        {"VELKOR_SIZE", "42"}}},
      {"object with version id, whole-second duration",
       versioned,
       {{"VELKOR_PHASE", "object"},
        {"VELKOR_RUN_ID", "run-1"},
        {"VELKOR_STATUS", "completed"},
        {"VELKOR_SOURCE", ""},
        {"VELKOR_DESTINATION", ""},
        {"VELKOR_KEY", "a/b.txt"},
        {"VELKOR_SIZE", "42"},
        {"VELKOR_VERSION_ID", "v1"},
        {"VELKOR_OBJECTS_TOTAL", "0"},
        {"VELKOR_OBJECTS_TRANSFERRED", "0"},
        {"VELKOR_OBJECTS_SKIPPED", "0"},
        {"VELKOR_OBJECTS_FAILED", "0"},
        {"VELKOR_BYTES_TRANSFERRED", "0"},
        {"VELKOR_DURATION_SECONDS", "3"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(HookEnvironment(c.event), c.want) << c.name;
}

TEST(HookEnvironmentTest, SecondsInShortestFixedPoint) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"},        {3, "3"}, {0.1, "0.1"}, {0, "0"}, {1e21, "1000000000000000000000"},
      {0.000001, "0.000001"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatSeconds(v), want) << v;
}

TEST(HookCommandTest, OutsideTextReachesTheCommandOnlyAsData) {
  OutputFile out;
  const std::string marker = (out.dir().path() / "injected").string();
  ports::HookEvent e;
  e.Phase = "object";
  e.RunID = "run-'$(touch " + marker + ")'";
  e.Status = "failed";
  e.Key = "\"; touch " + marker + "; echo \"\nline two `touch " + marker + "`";
  e.Error = Error::New("$(touch " + marker + ")");
  auto hook =
      Adapter("object",
              R"(printf '%s|%s|%s|%s|%s|%s\n' "$VELKOR_PHASE" "$VELKOR_RUN_ID" )"
              R"("$VELKOR_KEY" "$VELKOR_SIZE" "$VELKOR_ERROR" "${VELKOR_VERSION_ID-unset}")",
              out);
  ASSERT_FALSE(hook.Fire(Context::Background(), e));
  EXPECT_EQ(out.Read(), "object|" + e.RunID + "|" + e.Key + "|0|" + e.Error.Text() + "|unset\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(HookCommandTest, HookEntriesReplaceInheritedOnesAndTheRestIsInherited) {
  OutputFile out;
  ASSERT_EQ(setenv("VELKOR_PHASE", "stale", 1), 0);
  ASSERT_EQ(setenv("VELKOR_HOOK_TEST_INHERITED", "kept", 1), 0);
  auto hook = Adapter("success", "echo \"$VELKOR_PHASE $VELKOR_HOOK_TEST_INHERITED\"; env", out);
  Error err = hook.Fire(Context::Background(), RunEvent("success"));
  unsetenv("VELKOR_PHASE");
  unsetenv("VELKOR_HOOK_TEST_INHERITED");
  ASSERT_FALSE(err);
  std::string text = out.Read();
  EXPECT_EQ(text.substr(0, text.find('\n')), "success kept");
  // One VELKOR_PHASE entry, not two.
  EXPECT_EQ(text.find("VELKOR_PHASE="), text.rfind("VELKOR_PHASE="));
}

TEST(HookCommandTest, FailuresNameThePhase) {
  struct Case {
    const char* phase;
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"error", "echo out; echo err >&2; exit 3", "error hook: exit status 3"},
      {"finally", "kill -TERM $$", "finally hook: signal: terminated"},
  };
  for (const Case& c : cases) {
    OutputFile out;
    auto hook = Adapter(c.phase, c.command, out);
    EXPECT_EQ(hook.Fire(Context::Background(), RunEvent(c.phase)).Text(), c.want) << c.command;
    if (std::string(c.phase) == "error") {
      EXPECT_EQ(out.Read(), "out\nerr\n");
    }
  }
}

TEST(HookCommandTest, ShellThatCannotStartIsAnError) {
  testing::TempDir empty;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  ASSERT_EQ(setenv("PATH", empty.str().c_str(), 1), 0);
  OutputFile out;
  Error err = Adapter("start", "true", out).Fire(Context::Background(), RunEvent("start"));
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(err.Text(), "start hook: exec: \"sh\": No such file or directory");
}

// Counts runs without starting anything.
class CountingRunner : public commandRunner {
 public:
  Error Run(const Context&, const std::string&, const EnvEntries&, int) override {
    ++runs;
    return Error();
  }
  int runs = 0;
};

TEST(HookCommandTest, PhaseWithoutCommandRunsNothing) {
  auto runner = std::make_shared<CountingRunner>();
  CommandAdapter hook({{"start", ""}, {"success", "true"}}, runner, STDERR_FILENO);
  for (const char* phase : {"start", "error", "finally", "object"}) {
    EXPECT_FALSE(hook.Fire(Context::Background(), RunEvent(phase))) << phase;
  }
  EXPECT_EQ(runner->runs, 0);
  EXPECT_FALSE(hook.Fire(Context::Background(), RunEvent("success")));
  EXPECT_EQ(runner->runs, 1);
}

TEST(HookCommandTest, DeadlineKillsTheCommand) {
  OutputFile out;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  Error err = Adapter("start", "exec sleep 30", out).Fire(ctx, RunEvent("start"));
  cancel();
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded()));
  EXPECT_EQ(err.Text(), "start hook: context deadline exceeded");
}

TEST(HookCommandTest, CancellationKillsTheCommand) {
  OutputFile out;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&, cancel = cancel] {
    // Cancel once the command is surely running.
    for (int i = 0; i < 2000 && out.Read().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel();
  });
  Error err = Adapter("start", "echo up; exec sleep 30", out).Fire(ctx, RunEvent("start"));
  EXPECT_TRUE(Is(err, ErrCanceled()));
}

TEST(HookCommandTest, BackgroundProcessDoesNotHoldTheHookUp) {
  OutputFile out;
  ASSERT_FALSE(Adapter("success", "sleep 30 & echo $!", out)
                   .Fire(Context::Background(), RunEvent("success")));
  pid_t pid = static_cast<pid_t>(std::stol(out.Read()));
  // Still running although the hook has returned.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
}

TEST(HookCommandTest, CommandGetsEmptyInputAndNoDescriptorOfOurs) {
  OutputFile out;
  testing::TempDir dir;
  int fd = ::open((dir.path() / "secret.db").c_str(), O_WRONLY | O_CREAT, 0600);  // inheritable
  ASSERT_GE(fd, 3);
  std::string cmd = "cat; [ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo leaked || echo ok";
  Error err = Adapter("success", cmd, out).Fire(Context::Background(), RunEvent("success"));
  ::close(fd);
  ASSERT_FALSE(err);
  EXPECT_EQ(out.Read(), "ok\n");
}

}  // namespace
}  // namespace velkor::hook
