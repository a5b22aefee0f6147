#pragma once

#include "async/Resumption.h"
#include "async/TaskContext.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane::async {

// A continuation handed to callback-style code: the first `resume` (or `fail`) wakes the waiting
// task with that outcome, every later one is ignored and returns false. Copies share one
// continuation, so it can live in a std::function; when the last copy goes away unresumed, the
// task wakes with Cancelled. When the waiting task is stopped it wakes at once with Cancelled and a
// later `resume` returns false; producers can watch `stopToken()` to give up early. Any thread.
template <class T = void>
class OneShot {
 public:
  bool resume(typename detail::Resumption<T>::Stored value) const requires(!std::is_void_v<T>) {
    return link_->state->complete(std::move(value));
  }
  bool resume() const requires std::is_void_v<T> { return link_->state->complete(); }
  bool fail(std::exception_ptr error) const { return link_->state->fail(std::move(error)); }

  // True once resumed, failed, cancelled or woken by a stop.
  bool isSettled() const noexcept { return link_->state->isClaimed(); }

  std::stop_token stopToken() const noexcept { return link_->stopToken; }

 private:
  template <class U, class F>
  friend class OneShotAwaiter;

  struct Link {
    std::shared_ptr<detail::Resumption<T>> state;
    std::stop_token stopToken;
    Link(std::shared_ptr<detail::Resumption<T>> s, std::stop_token token)
        : state(std::move(s)), stopToken(std::move(token)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { state->cancel(); }
  };

  explicit OneShot(std::shared_ptr<Link> link) noexcept : link_(std::move(link)) {}

  std::shared_ptr<Link> link_;
};

template <class T, class F>
class OneShotAwaiter {
 public:
  explicit OneShotAwaiter(F start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> handle, const TaskContext& context) {
    state_ = std::make_shared<detail::Resumption<T>>();
    state_->arm(handle, context);
    if (context.stopToken.stop_requested()) {
      state_->claim();
      state_->markCancelled();
      return false;
    }
    state_->linkStop(context.stopToken);
    const OneShot<T> continuation(std::make_shared<typename OneShot<T>::Link>(state_, context.stopToken));
    try {
      start_(continuation);
    } catch (...) {
      // The start function failed before handing the continuation on: the task fails with
      // its error, unless something already settled the continuation.
      if (state_->claim()) {
        state_->replaceOutcomeWithError(std::current_exception());
        return false;
      }
    }
    return true;
  }

  T await_resume() { return state_->take(); }

 private:
  F start_;
  std::shared_ptr<detail::Resumption<T>> state_;
};

// Suspends the task and calls `start(oneShot)`; the task continues with the value passed to
// `oneShot.resume`, rethrows what is passed to `fail`, or throws Cancelled (see OneShot).
template <class T = void, class F>
OneShotAwaiter<T, std::decay_t<F>> awaitOneShot(F&& start) {
  return OneShotAwaiter<T, std::decay_t<F>>(std::forward<F>(start));
}

}  // namespace tolvane::async
