// Helpers shared by the hook adapter tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/domain/ports/hook.hpp"

namespace velkor::hook {

// A hook port that records every event and answers with `result`.
class RecordingHook : public ports::HookPort {
 public:
  explicit RecordingHook(Error result = Error()) : result_(std::move(result)) {}
  Error Fire(const Context&, const ports::HookEvent& event) override {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(event);
    return result_;
  }
  std::vector<ports::HookEvent> Events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

 private:
  Error result_;
  mutable std::mutex mu_;
  std::vector<ports::HookEvent> events_;
};

// A file in a temp dir that a hook command writes its output to.
class OutputFile {
 public:
  OutputFile() {
    fd_ = ::open((dir_.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~OutputFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string Read() const { return dir_.Read("out.txt"); }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  int fd_ = -1;
};

}  // namespace velkor::hook
