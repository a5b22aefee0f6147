#pragma once

#include "async/Cancelled.h"
#include "async/Executor.h"
#include "async/TaskContext.h"
#include "async/UnhandledException.h"

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane::async {

template <class T = void>
class Task;

namespace detail {

// Hands an error nobody will read to the unhandled-exception handler; a cancellation is no failure.
void reportLostError(const std::exception_ptr& error, const char* where) noexcept;

template <class A>
decltype(auto) getAwaiter(A&& awaitable) {
  if constexpr (requires { std::declval<A>().operator co_await(); }) {
    return std::forward<A>(awaitable).operator co_await();
  } else {
    return std::forward<A>(awaitable);
  }
}

struct RequestStop {
  std::stop_source* source;
  void operator()() const noexcept { source->request_stop(); }
};

class PromiseBase;

// Wraps every co_await in a task: keeps the thread's current task context right across the
// suspension, and hands the awaiter the task's context when it wants one
// (`await_suspend(handle, const TaskContext&)`), which is how sleepFor and offMain find their
// executor and stop token.
template <class Inner>
class ContextAwaiter {
 public:
  ContextAwaiter(PromiseBase& promise, Inner&& inner) : promise_(promise), inner_(std::forward<Inner>(inner)) {}

  bool await_ready() { return inner_.await_ready(); }

  template <class P>
  auto await_suspend(std::coroutine_handle<P> handle);

  decltype(auto) await_resume();

 private:
  [[noreturn]] void refuse();

  PromiseBase& promise_;
  Inner inner_;
  bool suspended_ = false;
};

class PromiseBase {
 public:
  PromiseBase() {
    const TaskContext* parent = currentContext;
    if (parent == nullptr || parent->executor == nullptr) {
      throw std::logic_error("a task must be started on an executor (async::start or async::spawn)");
    }
    context_.executor = parent->executor;
    // A child shares its caller's cancellation: stopping the caller stops it too, while the
    // child's own source can still stop the child alone.
    if (parent->stopToken.stop_possible()) {
      parentLink_.emplace(parent->stopToken, RequestStop{&source_});
    }
    // A task a TaskScope starts is stopped by the scope as well.
    if (parent->scopeStop.stop_possible()) {
      scopeLink_.emplace(parent->scopeStop, RequestStop{&source_});
    }
    context_.stopToken = source_.get_token();
    context_.scope = parent->scope;
    if (context_.scope) {
      ++context_.scope->running;
    }
  }
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;

  // Eager: the body runs at once, in the caller's stack, up to its first suspension. Not at all
  // when its scope is already gone.
  struct InitialAwaiter {
    PromiseBase* promise;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const {
      promise->enter();
      if (promise->scopeGone()) {
        throw ScopeGone();
      }
    }
  };
  InitialAwaiter initial_suspend() noexcept { return InitialAwaiter{this}; }

  struct FinalAwaiter {
    PromiseBase* promise;
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) const noexcept { return promise->finish(self); }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return FinalAwaiter{this}; }

  void unhandled_exception() noexcept {
    error_ = std::current_exception();
    if (context_.scope) {
      // Outside the scope, a task refused by it ended like any cancelled one.
      try {
        throw;
      } catch (const ScopeGone&) {
        error_ = std::make_exception_ptr(Cancelled());
      } catch (...) {}
    }
  }

  template <class A>
  auto await_transform(A&& awaitable) {
    using Inner = decltype(getAwaiter(std::forward<A>(awaitable)));
    return ContextAwaiter<Inner>(*this, getAwaiter(std::forward<A>(awaitable)));
  }

  const TaskContext& context() const noexcept { return context_; }
  std::stop_source stopSource() const noexcept { return source_; }

  // The task belongs to a TaskScope that has been destroyed.
  bool scopeGone() const noexcept { return context_.scope && context_.scope->gone.load(std::memory_order_acquire); }

  void enter() noexcept {
    saved_ = currentContext;
    currentContext = &context_;
  }
  void leave() noexcept { currentContext = saved_; }

  void setContinuation(std::coroutine_handle<> continuation, Executor* executor) noexcept {
    continuation_ = continuation;
    continuationExecutor_ = executor;
  }

  void markDetached() noexcept { detached_ = true; }

  void rethrowIfFailed() {
    if (error_) {
      errorObserved_ = true;
      std::rethrow_exception(error_);
    }
  }

  void reportUnobservedError() noexcept {
    if (error_ && !errorObserved_) {
      reportLostError(error_, "task");
    }
  }

 private:
  std::coroutine_handle<> finish(std::coroutine_handle<> self) noexcept {
    leave();
    if (context_.scope) {
      --context_.scope->running;
    }
    if (continuation_) {
      if (continuationExecutor_ == context_.executor) {
        return continuation_;
      }
      const std::coroutine_handle<> continuation = continuation_;
      continuationExecutor_->post([continuation] { continuation.resume(); });
      return std::noop_coroutine();
    }
    if (detached_) {
      if (error_) {
        reportLostError(error_, "detached task");
      }
      self.destroy();
    }
    return std::noop_coroutine();
  }

  std::stop_source source_;
  std::optional<std::stop_callback<RequestStop>> parentLink_;
  std::optional<std::stop_callback<RequestStop>> scopeLink_;
  TaskContext context_;
  const TaskContext* saved_ = nullptr;
  std::coroutine_handle<> continuation_;
  Executor* continuationExecutor_ = nullptr;
  std::exception_ptr error_;
  bool errorObserved_ = false;
  bool detached_ = false;
};

template <class Inner>
template <class P>
auto ContextAwaiter<Inner>::await_suspend(std::coroutine_handle<P> handle) {
  promise_.leave();
  suspended_ = true;
  try {
    if constexpr (requires { inner_.await_suspend(std::coroutine_handle<>(handle), promise_.context()); }) {
      return inner_.await_suspend(std::coroutine_handle<>(handle), promise_.context());
    } else {
      return inner_.await_suspend(std::coroutine_handle<>(handle));
    }
  } catch (...) {
    suspended_ = false;
    promise_.enter();
    throw;
  }
}

template <class Inner>
decltype(auto) ContextAwaiter<Inner>::await_resume() {
  if (suspended_) {
    promise_.enter();
  }
  if (promise_.scopeGone()) [[unlikely]] {
    refuse();
  }
  return inner_.await_resume();
}

// The owner is gone: whatever the task was woken with is dropped (an error that is no
// cancellation is reported, nobody else will read it) and the body unwinds from here.
template <class Inner>
void ContextAwaiter<Inner>::refuse() {
  try {
    (void)inner_.await_resume();
  } catch (...) {
    reportLostError(std::current_exception(), "task whose owner is gone");
  }
  throw ScopeGone();
}

template <class T>
class Promise final : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;

  template <class U = T>
  requires std::is_convertible_v<U&&, T>
  void return_value(U&& value) { value_.emplace(std::forward<U>(value)); }

  T takeResult() {
    rethrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> final : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void takeResult() { rethrowIfFailed(); }
};

}  // namespace detail

// An eager coroutine on an executor. Calling a coroutine function that returns a Task runs its body
// at once up to the first suspension; it continues on the same executor. Awaiting it
// (`co_await child()`) suspends the caller until it finishes and returns its value or rethrows its
// exception. A task started inside another task shares that task's cancellation, and belongs to the
// same TaskScope (TaskScope.h), if any.
//
// Dropping an unfinished Task detaches it: it runs on, and an error it ends with goes to the
// unhandled-exception handler. A task frame is never destroyed while it is suspended.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool isReady() const noexcept { return handle_ && handle_.done(); }

  // The value, or the exception the task ended with. Only once the task is ready.
  T result() {
    if (!isReady()) {
      throw std::logic_error("the task has not finished");
    }
    return handle_.promise().takeResult();
  }

  // Stops this task (and the tasks it awaits); its suspension points throw Cancelled.
  void requestStop() const noexcept { handle_.promise().stopSource().request_stop(); }
  std::stop_source stopSource() const noexcept { return handle_.promise().stopSource(); }

  // Lets the task run on without an owner; an error it ends with goes to the handler.
  void detach() && { release(); }

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return handle.done(); }
    bool await_suspend(std::coroutine_handle<> caller, const TaskContext& context) const noexcept {
      handle.promise().setContinuation(caller, context.executor);
      return true;
    }
    T await_resume() const { return handle.promise().takeResult(); }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }
  Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }

 private:
  void release() noexcept {
    const Handle handle = std::exchange(handle_, {});
    if (!handle) {
      return;
    }
    if (handle.done()) {
      handle.promise().reportUnobservedError();
      handle.destroy();
      return;
    }
    handle.promise().markDetached();
  }

  Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

// Starts a root task on `executor`: calls `makeTask()` (which calls a coroutine function and returns
// its Task) with a fresh cancellation, not linked to any caller. Call on the executor's thread.
template <class F>
auto start(Executor& executor, F&& makeTask) -> std::invoke_result_t<F&> {
  assert(executor.isCurrent() && "a task starts on its executor's thread");
  const TaskContext root{&executor, {}, nullptr, {}};
  const detail::CurrentContextScope scope(&root);
  return std::invoke(makeTask);
}

// Starts a detached task with its own stop source and returns that source; the caller stops the
// task through it. An error the task ends with goes to the unhandled-exception handler.
template <class F>
std::stop_source spawn(Executor& executor, F&& makeTask) {
  auto task = start(executor, std::forward<F>(makeTask));
  std::stop_source source = task.stopSource();
  std::move(task).detach();
  return source;
}

// The running task's context; only inside a task's body.
const TaskContext& currentTaskContext();
inline Executor& currentExecutor() { return *currentTaskContext().executor; }
inline std::stop_token currentStopToken() { return currentTaskContext().stopToken; }
inline bool isCancellationRequested() { return currentStopToken().stop_requested(); }

// Throws Cancelled when the running task has been stopped.
inline void throwIfCancelled() {
  if (isCancellationRequested()) {
    throw Cancelled();
  }
}

// Lets every job already queued on the executor run before the task continues.
struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle, const TaskContext& context) const {
    context.executor->post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};
inline YieldAwaiter yieldNow() noexcept { return {}; }

}  // namespace tolvane::async
