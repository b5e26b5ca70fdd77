/*
 * Drives the plain-text console logger against a real temporary file and reads back what it wrote.
 * Each fixture test opens an append-only descriptor in SetUp and hands it to NewConsoleLogger or
 * NewBriefConsoleLogger. It then feeds JSON payloads through Append and compares the file
 * contents. The cases cover full versus brief mode, events that print nothing, and the language
 * tag choosing a catalog. They also cover the removal of control characters from outside text, the
 * displayKey helper, and whole messages under concurrent writers.
 */
#include "transfer/infra/observ/console_tty/console.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/infra/observ/console_tty/messages.hpp"
#include "transfer/infra/observ/events.hpp"

namespace velkor::console_tty {
namespace {

using nlohmann::json;

// A console writing to a real file in place of standard output.
class ConsoleTtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_APPEND makes every write land at the current end, so the ftruncate in
    // LanguageTagPicksTheCatalog restarts output at offset zero without reopening the file.
    fd_ = ::open((tmp_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  // Reads the whole file back, so it sees only what Append has already written through the
  // descriptor.
  std::string Out() const { return tmp_.Read("out"); }

  testing::TempDir tmp_;
  int fd_ = -1;
};

TEST_F(ConsoleTtyTest, FullConsoleShowsKnownEventsAndBarePayloads) {
  auto console = NewConsoleLogger("en-US", fd_);
  EXPECT_FALSE(console->IsNoop());
  EXPECT_FALSE(console->Append("r1", json{{"type", "incremental_resolved"}, {"mode", "resume"}}));
  EXPECT_FALSE(console->Append("r1", json{{"key", "no type"}}));
  EXPECT_FALSE(console->Append("r1", json{{"type", 5}}));
  EXPECT_FALSE(console->Append("r1", json{{"type", "plan_started"}, {"resume", true}}));
  EXPECT_FALSE(console->Append("r1", json("hello")));
  // The run id carries an escape byte and the array a newline; both are stripped, giving "r2" and
  // "[1 ab]".
  EXPECT_FALSE(
      console->Append("r\x1b"
                      "2",
                      json::array({1, "a\nb"})));
  // Only three lines come out. Objects without a string type and the silent incremental_resolved
  // event print nothing, while non-object payloads are printed as the run id followed by the
  // value.
  EXPECT_EQ(Out(), "Resuming planning...\nr1 hello\nr2 [1 ab]\n");
}

TEST_F(ConsoleTtyTest, BriefConsoleShowsOnlyRunLevelEvents) {
  auto console = NewBriefConsoleLogger("en-US", fd_);
  EXPECT_FALSE(console->Append("r1", json{{"type", "task_finished"}, {"key", "a"}}));
  EXPECT_FALSE(console->Append("r1", json{{"key", "no type"}}));
  EXPECT_FALSE(console->Append("r1", json("hello")));
  EXPECT_FALSE(console->Append("r1", json{{"type", "sync_started"}}));
  EXPECT_FALSE(console->Append("r1", json{{"type", "verify_completed"}, {"matched", 2}}));
  const std::string out = Out();
  // Brief mode drops task_finished, the untyped object and the bare payload. sync_started prints
  // "Uploading...", and verify_completed prints a box that opens with a blank line and a rule.
  EXPECT_TRUE(out.starts_with("Uploading...\n\n────")) << out;
  EXPECT_NE(out.find("  VERIFICATION COMPLETED\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ✓ Matched: 2\n"), std::string::npos) << out;

  // The brief filter lists nine event types, and each must have a message builder, or brief mode
  // could let through an event with no text.
  EXPECT_EQ(briefEvents().size(), 9u);
  for (std::string_view e : briefEvents()) EXPECT_TRUE(messageFactory().contains(e)) << e;
}

TEST_F(ConsoleTtyTest, SilentEventsPrintNothingInEitherMode) {
  auto full = NewConsoleLogger("en-US", fd_);
  auto brief = NewBriefConsoleLogger("en-US", fd_);
  // These four types have builders yet print nothing in either mode, even when the payload carries
  // key, part and worker fields.
  for (const char* type : {"multipart_part_skipped", "multipart_part_upload_start",
                           "multipart_part_upload_complete", "verify_object_started"}) {
    const json p = {{"type", type}, {"key", "k"}, {"part", 1}, {"thread_id", "Thread - 1"}};
    ASSERT_TRUE(messageFactory().contains(type)) << type;
    EXPECT_FALSE(full->Append("r1", p));
    EXPECT_FALSE(brief->Append("r1", p));
  }
  // In full mode these types also stay silent for a payload with key and error.
  for (const char* type : {"incremental_resolved", "asof_cutoff_resolved", "upload_failed",
                           "tag_confirm_warning", "hook_failed"}) {
    EXPECT_FALSE(full->Append("r1", json{{"type", type}, {"key", "k"}, {"error", "e"}}));
  }
  EXPECT_EQ(Out(), "");
  // Every row names an event of the vocabulary.
  EXPECT_EQ(messageFactory().size(), 27u);
  for (const auto& [type, builder] : messageFactory()) {
    EXPECT_NE(std::find(observ::AllEvents().begin(), observ::AllEvents().end(), type),
              observ::AllEvents().end())
        << type;
  }
}

TEST_F(ConsoleTtyTest, LanguageTagPicksTheCatalog) {
  // Tags are matched after trimming and ignoring case, so " UA-ua " still picks the Ukrainian
  // text. Any other tag, the empty one included, falls back to English.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ua-UA", "Планування...\n"}, {" UA-ua ", "Планування...\n"}, {"en-US", "Planning...\n"},
      {"de-DE", "Planning...\n"},   {"", "Planning...\n"},
  };
  for (const auto& [tag, want] : cases) {
    // Truncating the shared descriptor clears the previous case's output, so Out holds only this
    // case's line.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    EXPECT_FALSE(NewConsoleLogger(tag, fd_)->Append("r1", json{{"type", "plan_started"}}));
    EXPECT_EQ(Out(), want) << "tag " << tag;
  }
}

TEST_F(ConsoleTtyTest, OutsideTextCannotReachTheTerminalAsControls) {
  auto console = NewConsoleLogger("en-US", fd_);
  // Key, version and error carry ESC, BEL, CR, LF and a lone 0x9b byte. The expected line keeps
  // the printable text, drops the control bytes and shows the invalid byte as the UTF-8
  // replacement character.
  EXPECT_FALSE(console->Append("r1", json{{"type", "task_failed"},
                                          {"key", "evil\x1b]0;title\x07.txt"},
                                          {"version_id", "v\r1"},
                                          {"error", "boom\nFAKE LINE\x9b"},
                                          {"thread_id", "Thread - 1"}}));
  EXPECT_EQ(
      Out(),
      "Failed: evil]0;title.txt - v1 - Error: boomFAKE LINE\xEF\xBF\xBD (worker Thread - 1)\n");
}

// The version follows " - " unless it is empty or the literal "null", and a non-string key yields
// an empty string.
TEST(ConsoleTtyDisplayKeyTest, VersionShownUnlessEmptyOrNull) {
  EXPECT_EQ(displayKey(json{{"key", "a.txt"}}), "a.txt");
  EXPECT_EQ(displayKey(json{{"key", "a.txt"}, {"version_id", "null"}}), "a.txt");
  EXPECT_EQ(displayKey(json{{"key", "a.txt"}, {"version_id", ""}}), "a.txt");
  EXPECT_EQ(displayKey(json{{"key", "a.txt"}, {"version_id", "3HL4kqtJ"}}), "a.txt - 3HL4kqtJ");
  EXPECT_EQ(displayKey(json{{"key", 5}, {"version_id", 7}}), "");
}

// Workers print at the same moment; every message must arrive whole.
TEST_F(ConsoleTtyTest, ConcurrentMessagesNeverMix) {
  // Eight threads each append 100 events, alternating task_finished lines and sync_completed
  // boxes, and use 200-character keys so each message is long.
  auto console = NewConsoleLogger("en-US", fd_);
  constexpr int kThreads = 8;
  constexpr int kEvents = 100;
  {
    // The jthreads join when the enclosing block ends, so every Append has returned before the
    // file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEvents; ++i) {
          (void)console->Append("r1", json{{"type", i % 2 ? "task_finished" : "sync_completed"},
                                           {"key", std::string(200, 'k')},
                                           {"bytes", i},
                                           {"duration", 0.25},
                                           {"thread_id", "Thread - " + std::to_string(t)}});
        }
      });
    }
  }
  // Each Completed line must match in full; an interleaved write would break the run of 200 k's or
  // the trailing worker text.
  const RE2 finished(
      "Completed: k{200} \\(\\d+ bytes in 0\\.25s, single-part, worker "
      "Thread - \\d\\)");
  const std::string out = Out();
  std::istringstream in(out);
  int completed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Completed")) {
      EXPECT_TRUE(RE2::FullMatch(line, finished)) << line;
      ++completed;
    }
  }
  EXPECT_EQ(completed, kThreads * kEvents / 2);
  // Each summary box arrives as one block.
  const std::string box =
      GetMessage(translations::EnUS().Console, json{{"type", "sync_completed"}, {"duration", 0.25}})
          .first +
      "\n";
  // The reference box is built from a payload with only type and duration. Counting exact copies
  // therefore shows that each of the 400 sync_completed boxes was written as one unbroken block.
  int boxes = 0;
  // The search resumes after each match, so no box is counted twice.
  for (size_t at = out.find(box); at != std::string::npos; at = out.find(box, at + box.size())) {
    ++boxes;
  }
  // 8 threads times 100 events, half of them sync_completed, gives 400 boxes.
  EXPECT_EQ(boxes, kThreads * kEvents / 2);
}

}  // namespace
}  // namespace velkor::console_tty
