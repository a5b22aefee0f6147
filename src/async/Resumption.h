#pragma once

#include "async/Cancelled.h"
#include "async/Executor.h"
#include "async/TaskContext.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane::async::detail {

// The shared state behind one suspension of a task (a sleep, an offMain call, a OneShot): whoever
// claims it first (the timer, the worker, the producer, the stop request, the last OneShot copy
// going away) decides the outcome; everyone after is ignored. The task always resumes through its
// executor, never inline on a foreign thread. Held by shared_ptr: the task's awaiter and the
// producer each keep it alive.
class ResumptionBase {
 public:
  ResumptionBase() = default;
  ResumptionBase(const ResumptionBase&) = delete;
  ResumptionBase& operator=(const ResumptionBase&) = delete;

  void arm(std::coroutine_handle<> handle, const TaskContext& context) noexcept {
    handle_ = handle;
    executor_ = context.executor;
  }

  // True for the one caller that may set the outcome and resume.
  bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool isClaimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

  // After a successful claim: resume the task from its executor's queue (any thread).
  void postResume() const {
    const std::coroutine_handle<> handle = handle_;
    executor_->post([handle] { handle.resume(); });
  }

  // After a successful claim, when already running on the task's executor.
  void resumeNow() const { handle_.resume(); }

  // After a successful claim: the task resumes with Cancelled.
  void markCancelled() noexcept { cancelled_ = true; }
  void clearCancelled() noexcept { cancelled_ = false; }

  // A timer to drop when the task is stopped before it fires.
  void setTimer(Executor::TimerId timer) noexcept { timer_ = timer; }

  // Wakes the task as cancelled as soon as `token` is stopped. Must be undone (`unlinkStop`) on
  // the executor before the awaiter goes away.
  void linkStop(const std::stop_token& token) {
    if (token.stop_possible()) {
      stopLink_.emplace(token, OnStop{this});
    }
  }
  void unlinkStop() noexcept { stopLink_.reset(); }

 protected:
  void throwIfCancelled() const {
    if (cancelled_) {
      throw Cancelled();
    }
  }

 private:
  void cancelFromStop() noexcept {
    if (!claim()) {
      return;
    }
    cancelled_ = true;
    const std::coroutine_handle<> handle = handle_;
    Executor* executor = executor_;
    const Executor::TimerId timer = timer_;
    executor->post([handle, executor, timer] {
      if (timer != 0) {
        executor->cancel(timer);
      }
      handle.resume();
    });
  }

  struct OnStop {
    ResumptionBase* self;
    void operator()() const noexcept { self->cancelFromStop(); }
  };

  std::atomic<bool> claimed_{false};
  bool cancelled_ = false;
  std::coroutine_handle<> handle_;
  Executor* executor_ = nullptr;
  Executor::TimerId timer_ = 0;
  std::optional<std::stop_callback<OnStop>> stopLink_;
};

struct Unit {};

template <class T>
class Resumption final : public ResumptionBase {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

  template <class... A>
  bool complete(A&&... value) {
    if (!claim()) {
      return false;
    }
    value_.emplace(std::forward<A>(value)...);
    postResume();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (!claim()) {
      return false;
    }
    error_ = std::move(error);
    postResume();
    return true;
  }

  bool cancel() {
    if (!claim()) {
      return false;
    }
    markCancelled();
    postResume();
    return true;
  }

  // On the executor, before the posted resumption runs: the task resumes with `error` instead.
  void replaceOutcomeWithError(std::exception_ptr error) noexcept {
    clearCancelled();
    error_ = std::move(error);
  }

  // On the executor, once resumed: the outcome.
  T take() {
    unlinkStop();
    throwIfCancelled();
    if (error_) {
      std::rethrow_exception(error_);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*value_);
    }
  }

 private:
  std::optional<Stored> value_;
  std::exception_ptr error_;
};

}  // namespace tolvane::async::detail
