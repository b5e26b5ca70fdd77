/*
 * Implements contexts as shared State nodes linked from child to parent. Each child registers a
 * stop_callback on its parent's stop_source, so cancelling a parent cascades into every live child
 * with the parent's error. The weak_ptr captures keep neither callbacks nor cancel functions from
 * letting a child die. Deadlines have no timer: Done() compares the clock and cancels lazily when
 * it finds one passed.
 */
#include "platform/context.hpp"

namespace velkor {

const Error& ErrCanceled() {
  // Allocated once and never freed, so every call returns the same node address for Is() to match,
  // even during shutdown.
  static const Error* e = new Error(Error::New("context canceled"));
  return *e;
}

const Error& ErrDeadlineExceeded() {
  static const Error* e = new Error(Error::New("context deadline exceeded"));
  return *e;
}

struct Context::State {
  std::stop_source source;
  std::mutex mu;
  Error err;
  Instant deadline;
  std::shared_ptr<State> parent;
  std::optional<std::stop_callback<std::function<void()>>> on_parent_stop;

  void Cancel(Error e) {
    {
      std::lock_guard<std::mutex> l(mu);
      // Only the first error sticks; a deadline noticed after a cancel leaves ErrCanceled in
      // place.
      if (err) return;
      err = std::move(e);
    }
    // Requested outside the lock because child callbacks run synchronously here and call this
    // state's CurrentErr, which takes the same mutex.
    source.request_stop();
  }
  Error CurrentErr() {
    std::lock_guard<std::mutex> l(mu);
    return err;
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         Instant deadline) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  s->deadline = parent->deadline;
  // The earlier nonzero deadline wins: parent 10s and asked 5s gives 5s; asked zero keeps the
  // parent's; parent zero takes the one asked for.
  if (!deadline.IsZero() && (s->deadline.IsZero() || deadline < s->deadline)) {
    s->deadline = deadline;
  }
  std::weak_ptr<Context::State> weak = s;
  // A raw pointer is enough here: the child holds `parent` through s->parent, and the callback is
  // unregistered when the child's State is destroyed.
  Context::State* p = parent.get();
  // Registered last: it runs at once when the parent is already cancelled.
  s->on_parent_stop.emplace(parent->source.get_token(), std::function<void()>([weak, p] {
                              // The child adopts the parent's error, so an expired deadline
                              // upstream reads as ErrDeadlineExceeded below.
                              if (auto child = weak.lock()) child->Cancel(p->CurrentErr());
                            }));
  return s;
}

}  // namespace

Context Context::Background() {
  // No CancelFunc is ever made for this state, so it is never cancelled.
  static const std::shared_ptr<State>* bg = new std::shared_ptr<State>(std::make_shared<State>());
  return Context(*bg);
}

bool Context::Done() const {
  if (state_->source.stop_requested()) return true;
  if (!state_->deadline.IsZero() && Instant::Now() >= state_->deadline) {
    state_->Cancel(ErrDeadlineExceeded());
    return true;
  }
  return false;
}

Error Context::Err() const {
  // Calling Done first lets an expired but unnoticed deadline record ErrDeadlineExceeded before
  // the error is read.
  if (!Done()) return Error();
  return state_->CurrentErr();
}

Instant Context::Deadline() const { return state_->deadline; }

std::stop_token Context::StopToken() const { return state_->source.get_token(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = NewChild(parent.state_, Instant());
  std::weak_ptr<Context::State> weak = s;
  // Once the context's state is gone, the cancel function does nothing.
  return {Context(s), [weak] {
            if (auto st = weak.lock()) st->Cancel(ErrCanceled());
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Instant deadline) {
  auto s = NewChild(parent.state_, deadline);
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto st = weak.lock()) st->Cancel(ErrCanceled());
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Instant::Now().Add(timeout));
}

Error SleepFor(const Context& ctx, Duration d) {
  if (ctx.Done()) return ctx.Err();
  // A zero or negative duration returns at once without waiting.
  if (d.count() <= 0) return Error();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // Nobody notifies this private cv and the predicate is always false, so only the time limit, the
  // deadline or a stop request ends the wait.
  ctx.WaitUntil(cv, lock, Instant::Now().Add(d), [] { return false; });
  // Null when the full duration passed with the context still live.
  return ctx.Err();
}

}  // namespace velkor
