#pragma once

#include "async/Executor.h"
#include "async/Resumption.h"
#include "async/TaskContext.h"

#include <chrono>
#include <coroutine>
#include <memory>

namespace tolvane::async {

class SleepAwaiter {
 public:
  explicit SleepAwaiter(Executor::Duration duration) noexcept : duration_(duration) {}

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> handle, const TaskContext& context) {
    state_ = std::make_shared<detail::Resumption<void>>();
    state_->arm(handle, context);
    if (context.stopToken.stop_requested()) {
      state_->claim();
      state_->markCancelled();
      return false;
    }
    state_->setTimer(context.executor->schedule(duration_, [state = state_] {
      if (state->claim()) {
        state->resumeNow();
      }
    }));
    state_->linkStop(context.stopToken);
    return true;
  }

  void await_resume() { state_->take(); }

 private:
  Executor::Duration duration_;
  std::shared_ptr<detail::Resumption<void>> state_;
};

// Suspends the task for `duration` of its executor's clock. Throws Cancelled at once when the task
// is stopped, before or during the sleep; the pending timer is dropped.
template <class Rep, class Period>
SleepAwaiter sleepFor(std::chrono::duration<Rep, Period> duration) {
  return SleepAwaiter(std::chrono::ceil<Executor::Duration>(duration));
}

}  // namespace tolvane::async
