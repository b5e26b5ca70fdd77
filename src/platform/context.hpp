// Cancellation and deadlines, after Go's context package.
//
// A Context is a cheap, copyable handle. Cancelling a context cancels all of
// its children, never its parent. Deadlines are checked lazily (no timer
// thread): Done() and every wait through Wait()/SleepFor() notice an expired
// deadline, and children inherit the earliest deadline of their ancestors.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor {

// "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();
  Context() : Context(Background()) {}

  bool Done() const;
  // Null while the context is live; ErrCanceled() or ErrDeadlineExceeded()
  // once it is done.
  Error Err() const;
  // The zero instant when there is no deadline.
  Instant Deadline() const;
  std::stop_token StopToken() const;

  // Waits on `cv` (with `lock` held) until `pred()` holds or the context ends.
  // Returns pred()'s final value.
  template <class Lock, class Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const;
  // Like Wait, but also gives up at `until` (zero: no limit).
  template <class Lock, class Pred>
  bool WaitUntil(std::condition_variable_any& cv, Lock& lock, Instant until, Pred pred) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Instant);
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Instant deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Sleeps for `d` or until the context ends; returns ctx.Err() if it ended.
Error SleepFor(const Context& ctx, Duration d);

// ---- templates ----

template <class Lock, class Pred>
bool Context::Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
  return WaitUntil(cv, lock, Instant(), std::move(pred));
}

template <class Lock, class Pred>
bool Context::WaitUntil(std::condition_variable_any& cv, Lock& lock, Instant until,
                        Pred pred) const {
  Instant limit = Deadline();
  if (!until.IsZero() && (limit.IsZero() || until < limit)) limit = until;
  std::stop_token token = StopToken();
  if (limit.IsZero()) return cv.wait(lock, token, pred);
  bool ok = cv.wait_until(lock, token, limit.TimePoint(), pred);
  if (!ok) {
    // Marks an expired deadline as done. Done() takes only the context's own
    // lock, which is never held while waiting on `lock`.
    (void)Done();
  }
  return ok;
}

}  // namespace velkor
