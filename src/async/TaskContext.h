#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>

namespace tolvane::async {

class Executor;

namespace detail {

// What a TaskScope shares with its tasks, which may outlive it.
struct ScopeState {
  // Set when the scope is destroyed; from then on its tasks are refused every resumption.
  std::atomic<bool> gone{false};
  // Tasks of the scope whose body has not ended. Only on the executor thread.
  std::size_t running = 0;
};

}  // namespace detail

// What a running task carries: the executor it runs on and its cancellation.
struct TaskContext {
  Executor* executor = nullptr;
  std::stop_token stopToken;
  // The TaskScope the task belongs to, or null; a task started inside it belongs to it too.
  std::shared_ptr<detail::ScopeState> scope;
  // Only while a TaskScope starts a task: the scope's stop, which the new task follows besides its
  // caller's. A running task's own context leaves it empty.
  std::stop_token scopeStop;
};

namespace detail {

// The context of the task whose body is running on this thread, or null. A task sets it when its
// body starts or resumes and restores the previous value when it suspends or ends, so a coroutine
// called from a task's body (a child task) can inherit the caller's executor and cancellation.
inline thread_local const TaskContext* currentContext = nullptr;

class CurrentContextScope {
 public:
  explicit CurrentContextScope(const TaskContext* context) noexcept : saved_(currentContext) {
    currentContext = context;
  }
  ~CurrentContextScope() { currentContext = saved_; }
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  const TaskContext* saved_;
};

}  // namespace detail
}  // namespace tolvane::async
