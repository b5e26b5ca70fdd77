// Chan<T>: a bounded, closable queue after Go's channels.
//
// Capacity 0 is a hand-off: Send returns only once a receiver has taken the
// value (or gives up and takes the value back when its context ends). Recv
// drains buffered values after Close and then reports closed.
//
// Thread-safety: all methods may be called from any thread. Send after Close
// is a programming error and returns false.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/context.hpp"

namespace velkor {

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the buffer is full (or, for capacity 0, until a receiver has
  // taken the value). Returns false when the context ended first or the
  // channel is closed; the value is then not delivered.
  bool Send(const Context& ctx, T value) {
    std::unique_lock<std::mutex> lock(mu_);
    const size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!ctx.Wait(cv_, lock, [&] { return closed_ || items_.size() < room; })) return false;
    if (closed_) return false;
    const uint64_t ticket = ++sent_;
    items_.push_back({ticket, std::move(value)});
    cv_.notify_all();
    if (capacity_ > 0) return true;
    if (ctx.Wait(cv_, lock, [&] { return taken_ >= ticket; })) return true;
    // Not taken before the context ended: withdraw it, unless a receiver got
    // it meanwhile.
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->ticket == ticket) {
        items_.erase(it);
        cv_.notify_all();
        return false;
      }
    }
    return true;
  }
  bool Send(T value) { return Send(Context::Background(), std::move(value)); }

  // The next value; nullopt once the channel is closed and drained, or when
  // the context ended first (check ctx.Done() to tell them apart).
  std::optional<T> Recv(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!ctx.Wait(cv_, lock, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    return TakeLocked();
  }
  std::optional<T> Recv() { return Recv(Context::Background()); }

  // A value if one is ready now.
  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lock(mu_);
    return TakeLocked();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  size_t Cap() const { return capacity_; }

 private:
  struct Item {
    uint64_t ticket;
    T value;
  };

  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.ticket > taken_) taken_ = item.ticket;
    cv_.notify_all();
    return std::move(item.value);
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Item> items_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace velkor
