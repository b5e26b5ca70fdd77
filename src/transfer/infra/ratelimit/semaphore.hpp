// Weighted: a weighted semaphore with first-come, first-served waiters.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace velkor::ratelimit {

class Weighted {
 public:
  explicit Weighted(int64_t size) : size_(size) {}

  // Takes n units, waiting in arrival order. When the context ends first it
  // returns the context's error having taken nothing.
  Error Acquire(const Context& ctx, int64_t n);
  void Release(int64_t n);

 private:
  const int64_t size_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  int64_t used_ = 0;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiters_;
};

}  // namespace velkor::ratelimit
