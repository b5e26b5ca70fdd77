// TaskGroup and ErrGroup: structured threads.
//
// TaskGroup starts std::jthreads and joins them all in Wait() or its
// destructor; nothing is detached. ErrGroup adds a derived context: the first
// task that returns an error cancels it, and Wait() returns exactly that
// error (later errors are dropped).
//
// Thread-safety: Go() and Wait() may be called from any thread, but Wait()
// must not race with Go() of the last task.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace velkor {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> fn);
  // Joins every task started so far.
  void Wait();

 private:
  std::mutex mu_;
  std::vector<std::jthread> threads_;
};

class ErrGroup {
 public:
  explicit ErrGroup(const Context& parent);
  ErrGroup(const ErrGroup&) = delete;
  ErrGroup& operator=(const ErrGroup&) = delete;
  ~ErrGroup();

  // The group's context: cancelled by the first error or when Wait() returns.
  const Context& Ctx() const { return ctx_; }

  void Go(std::function<Error(const Context&)> fn);
  // Joins every task; returns the first error any of them returned.
  Error Wait();

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  Error first_;
  bool failed_ = false;
  TaskGroup tasks_;
};

}  // namespace velkor
