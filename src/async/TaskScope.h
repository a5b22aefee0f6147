#pragma once

#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskContext.h"

#include <cassert>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tolvane::async {

// The tasks of one object. The object holds a TaskScope as its last member (so it is destroyed
// first, while the members its tasks' stop callbacks may use are still whole) and starts its
// coroutines through it:
//
//     scope_.spawn([this, id] { return saveVolume(id); });
//
// Such a task, and every task it calls, belongs to the scope. When the scope is destroyed, they
// are stopped (sleepFor and awaitOneShot wake at once, an offMain's fn sees its stop token), and
// none of them runs another line of its body: the suspension a task is parked at throws ScopeGone
// when it wakes, so only the destructors of its locals run, and whoever awaits it from outside
// sees Cancelled. So a member coroutine started here may use `this` after every co_await.
//
// Confined to the executor's thread, except that it may be destroyed on another one (the last
// reference to its owner dropped on a worker). The stop sources `spawn` returns and
// `Task::requestStop` are safe from any thread, as always.
class TaskScope {
 public:
  explicit TaskScope(Executor& executor) : executor_(executor) {}
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

  // Starts a root task of the scope: calls `makeTask()` (which calls a coroutine function and
  // returns its Task) with a fresh cancellation that only the scope and the Task stop, like
  // async::start. Dropping the Task detaches it; it stays the scope's.
  template <class F>
  auto start(F&& makeTask) -> std::invoke_result_t<F&>;

  // Starts a detached root task of the scope and returns its stop source, like async::spawn.
  template <class F>
  std::stop_source spawn(F&& makeTask);

  // From inside another task (one of the scope's or not): calls `makeTask()` as that task's child,
  // sharing its cancellation as a coroutine called from its body does, but belonging to the scope.
  // For a member coroutine that other objects' tasks await:
  //     Task<Outcome> resolve(Volume volume) { return scope_.call([this, volume] { return resolveVolume(volume); }); }
  template <class F>
  auto call(F&& makeTask) -> std::invoke_result_t<F&>;

  // Stops every task of the scope, the caller too when it is one of them; tasks started afterwards
  // are not stopped. Their owner is still there, so they unwind with Cancelled as any stopped task
  // does, through their handlers.
  void stopAll();

  // Some task of the scope (the caller too, when it is one) has not ended yet.
  [[nodiscard]] bool hasRunningTasks() const noexcept { return state_->running > 0; }

 private:
  template <class F>
  auto startWithin(const TaskContext& context, F& makeTask) -> std::invoke_result_t<F&>;

  Executor& executor_;
  const std::shared_ptr<detail::ScopeState> state_ = std::make_shared<detail::ScopeState>();
  std::stop_source stop_;
};

template <class F>
auto TaskScope::start(F&& makeTask) -> std::invoke_result_t<F&> {
  assert(executor_.isCurrent() && "a task starts on its executor's thread");
  return startWithin(TaskContext{&executor_, {}, state_, stop_.get_token()}, makeTask);
}

template <class F>
std::stop_source TaskScope::spawn(F&& makeTask) {
  auto task = start(std::forward<F>(makeTask));
  std::stop_source source = task.stopSource();
  std::move(task).detach();
  return source;
}

template <class F>
auto TaskScope::call(F&& makeTask) -> std::invoke_result_t<F&> {
  const TaskContext& caller = currentTaskContext();
  assert(caller.executor == &executor_ && "a scope's tasks run on its executor");
  return startWithin(TaskContext{caller.executor, caller.stopToken, state_, stop_.get_token()}, makeTask);
}

template <class F>
auto TaskScope::startWithin(const TaskContext& context, F& makeTask) -> std::invoke_result_t<F&> {
  const detail::CurrentContextScope entered(&context);
  return std::invoke(makeTask);
}

}  // namespace tolvane::async
