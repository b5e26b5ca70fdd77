/*
 * Checks that ReadPassword fails when standard input is not a terminal. PipedStdin swaps in a
 * pipe's read end, with the write end already closed, and puts the saved descriptor back on
 * destruction. The prompt and a newline must still reach stderr.
 */
#include "platform/term/term.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velkor::platform::term {
namespace {

// Puts the read end of a pipe on standard input for the test's lifetime.
class PipedStdin {
 public:
  PipedStdin() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ~PipedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(TermAdapterTest, ReadPasswordWithoutTerminalFailsAndStillEndsThePromptLine) {
  PipedStdin piped;
  AdapterImpl term;
  EXPECT_FALSE(term.IsTerminal());
  ::testing::internal::CaptureStderr();
  auto got = term.ReadPassword("Secret key: ");
  const std::string err_out = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "Inappropriate ioctl for device");
  EXPECT_EQ(err_out, "Secret key: \n");
}

}  // namespace
}  // namespace velkor::platform::term
