#pragma once

#include <stop_token>

namespace tolvane::async {

class Executor;

// What a running task carries: the executor it runs on and its cancellation.
struct TaskContext {
  Executor* executor = nullptr;
  std::stop_token stopToken;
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
