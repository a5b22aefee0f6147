#pragma once

#include "async/Dispatcher.h"
#include "async/Executor.h"
#include "async/Resumption.h"
#include "async/TaskContext.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane::async {

namespace detail {

template <class F>
struct OffloadResult {
  using type = std::invoke_result_t<F&>;
};
template <class F>
requires std::is_invocable_v<F&, std::stop_token>
struct OffloadResult<F> {
  using type = std::invoke_result_t<F&, std::stop_token>;
};

// Ends the outstanding work and, should the job be dropped unrun, wakes the task as cancelled
// rather than leaving it suspended for ever.
template <class R>
class OffloadCompletion {
 public:
  OffloadCompletion(std::shared_ptr<Resumption<R>> state, Executor* executor)
      : state_(std::move(state)), executor_(executor) {}
  OffloadCompletion(OffloadCompletion&& other) noexcept
      : state_(std::move(other.state_)), executor_(std::exchange(other.executor_, nullptr)) {}
  OffloadCompletion(const OffloadCompletion&) = delete;
  OffloadCompletion& operator=(const OffloadCompletion&) = delete;
  OffloadCompletion& operator=(OffloadCompletion&&) = delete;
  ~OffloadCompletion() {
    if (executor_ == nullptr) {
      return;
    }
    state_->cancel();
    executor_->endOutstandingWork();
  }

  Resumption<R>& state() { return *state_; }

 private:
  std::shared_ptr<Resumption<R>> state_;
  Executor* executor_;
};

}  // namespace detail

// Runs `fn` on a dispatcher and resumes the task on its executor with fn's value or exception.
// When fn accepts a std::stop_token it receives the task's, so a stopped task can end the work
// early; the task still waits for fn to return, so blocking work is never left running behind it.
template <class F>
class OffloadAwaiter {
 public:
  using Result = typename detail::OffloadResult<F>::type;

  OffloadAwaiter(Dispatcher& dispatcher, F fn) : dispatcher_(dispatcher), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle, const TaskContext& context) {
    state_ = std::make_shared<detail::Resumption<Result>>();
    state_->arm(handle, context);
    Executor* executor = context.executor;
    executor->beginOutstandingWork();
    detail::OffloadCompletion<Result> completion(state_, executor);
    try {
      dispatcher_.submit(
          [completion = std::move(completion), fn = std::move(fn_), token = context.stopToken]() mutable {
            std::optional<typename detail::Resumption<Result>::Stored> value;
            std::exception_ptr error;
            {
              // fn and the token go away here, before the task can resume: whatever fn
              // captured is released on this thread but never after the task moved on.
              F work = std::move(fn);
              const std::stop_token stopToken = std::move(token);
              try {
                if constexpr (std::is_void_v<Result>) {
                  invoke(work, stopToken);
                  value.emplace();
                } else {
                  value.emplace(invoke(work, stopToken));
                }
              } catch (...) {
                error = std::current_exception();
              }
            }
            if (error) {
              completion.state().fail(std::move(error));
            } else {
              completion.state().complete(std::move(*value));
            }
          });
    } catch (...) {
      // The dropped job has already queued the resumption (as cancelled); let it carry the
      // real reason instead. Nothing else can run on this executor before we return.
      if (state_->claim()) {
        state_->postResume();
      }
      state_->replaceOutcomeWithError(std::current_exception());
    }
  }

  Result await_resume() { return state_->take(); }

 private:
  static Result invoke(F& fn, const std::stop_token& token) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return std::invoke(fn, token);
    } else {
      return std::invoke(fn);
    }
  }

  Dispatcher& dispatcher_;
  F fn_;
  std::shared_ptr<detail::Resumption<Result>> state_;
};

// `co_await offload(dispatcher, fn)`: blocking work on the given dispatcher.
template <class F>
OffloadAwaiter<std::decay_t<F>> offload(Dispatcher& dispatcher, F&& fn) {
  return OffloadAwaiter<std::decay_t<F>>(dispatcher, std::forward<F>(fn));
}

// `co_await offMain(fn)`: blocking work on the shared worker pool, resumed on the task's executor.
template <class F>
OffloadAwaiter<std::decay_t<F>> offMain(F&& fn);

}  // namespace tolvane::async

#include "async/ThreadPool.h"

namespace tolvane::async {

template <class F>
OffloadAwaiter<std::decay_t<F>> offMain(F&& fn) {
  return offload(ThreadPool::shared(), std::forward<F>(fn));
}

}  // namespace tolvane::async
