/*
 * Checks the logger chain, which passes each event to its registered loggers in order. Null and
 * no-op members are skipped. Every member is still called after one fails, and the failures are
 * joined into one error that matches each of them. The last test builds the chain the program
 * uses, a file log then a console. It shows that the console still prints the event when the file
 * log cannot create its directory.
 */
#include "transfer/infra/observ/logger_chain.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/infra/observ/console_tty/console.hpp"
#include "transfer/infra/observ/file_logger.hpp"

namespace velkor::observ {
namespace {

using nlohmann::json;

// Records what it was given, and fails when told to.
class RecordingLogger : public Logger {
 public:
  // Every Append call records name:runID:type into the shared vector and returns the given error.
  // IsNoop reports the flag given here.
  RecordingLogger(std::vector<std::string>* calls, std::string name, Error fail = Error(),
                  bool noop = false)
      : calls_(calls), name_(std::move(name)), fail_(std::move(fail)), noop_(noop) {}
  Error Append(const std::string& run_id, const ports::Payload& payload) override {
    calls_->push_back(name_ + ":" + run_id + ":" + payload.value("type", ""));
    return fail_;
  }
  bool IsNoop() const override { return noop_; }

 private:
  std::vector<std::string>* calls_;
  std::string name_;
  Error fail_;
  bool noop_;
};

// Members a and c fail. The no-op member and the null entry are not called.
TEST(ObservLoggerChainTest, CallsEveryMemberInOrderAndListsTheFailures) {
  std::vector<std::string> calls;
  const Error first = Error::New("disk full");
  const Error second = Error::New("pipe closed");
  auto chain = NewLoggerChain();
  chain->RegisterLogger(std::make_shared<RecordingLogger>(&calls, "a", first));
  chain->RegisterLogger(std::make_shared<RecordingLogger>(&calls, "noop", Error(), true));
  chain->RegisterLogger(nullptr);
  chain->RegisterLogger(std::make_shared<RecordingLogger>(&calls, "b"));
  chain->RegisterLogger(std::make_shared<RecordingLogger>(&calls, "c", second));

  Error err = chain->Append("r1", json{{"type", "plan_started"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"a:r1:plan_started", "b:r1:plan_started",
                                             "c:r1:plan_started"}));
  // The failures are listed in member order inside brackets. Is finds each original error inside
  // the combined one.
  EXPECT_EQ(err.Text(), "logger chain errors: [disk full pipe closed]");
  EXPECT_TRUE(Is(err, first));
  EXPECT_TRUE(Is(err, second));
  EXPECT_FALSE(chain->IsNoop());
}

TEST(ObservLoggerChainTest, EmptyOrNoopOnlyChainSucceeds) {
  std::vector<std::string> calls;
  auto empty = NewLoggerChain();
  EXPECT_FALSE(empty->Append("r1", json{{"type", "x"}}));
  // An empty chain appends without error but does not report itself as a no-op.
  EXPECT_FALSE(empty->IsNoop());

  auto only_noop = NewLoggerChain();
  only_noop->RegisterLogger(std::make_shared<NoopLogger>());
  only_noop->RegisterLogger(
      std::make_shared<RecordingLogger>(&calls, "noop", Error::New("never called"), true));
  EXPECT_FALSE(only_noop->Append("r1", json{{"type", "x"}}));
  // The recording member flagged no-op would fail if called, so the empty calls vector shows it
  // was skipped.
  EXPECT_TRUE(calls.empty());

  NoopLogger noop;
  EXPECT_TRUE(noop.IsNoop());
  EXPECT_FALSE(noop.Append("r1", json("anything")));
}

// The real pair the program builds: a file log that cannot write, then a
// console that still shows the event.
TEST(ObservLoggerChainTest, ConsoleShowsTheEventWhenTheFileLogFails) {
  testing::TempDir tmp;
  // A plain file named "logs" stands where the file logger needs a directory, so its mkdir fails.
  const std::string blocker = tmp.Write("logs", "a file where the folder should be").string();
  const std::string out_path = (tmp.path() / "stdout").string();
  // The console writes to this file descriptor, so its output can be read back as a file.
  const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);

  auto chain = NewLoggerChain();
  chain->RegisterLogger(NewFileLogger(blocker));
  chain->RegisterLogger(console_tty::NewConsoleLogger("en-US", fd));
  Error err = chain->Append("r1", json{{"type", "sync_started"}, {"resume", false}});
  ::close(fd);

  EXPECT_EQ(tmp.Read("stdout"), "Uploading...\n");
  // The file logger's mkdir error is the only failure in the chain's error.
  EXPECT_EQ(err.Text(), "logger chain errors: [mkdir " + blocker + ": Not a directory]");
}

}  // namespace
}  // namespace velkor::observ
