#pragma once

#include <exception>

namespace tolvane::async {

// How cancellation surfaces in a task: every suspension point of the runtime (sleepFor, awaitOneShot,
// throwIfCancelled) throws `Cancelled` once the task's stop token has been requested. It unwinds the
// task like any exception and reaches the awaiter; a detached task that ends with it is not reported
// as a failure.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// Thrown instead of resuming a task whose TaskScope is gone (its owner was destroyed): the task
// unwinds from the suspension point without running another line of its body. It is deliberately
// neither a std::exception nor a Cancelled, so the handlers a member coroutine writes for those
// (which may touch the owner) let it pass; only `catch (...)` sees it, and must rethrow it. Whoever
// awaits such a task from outside its scope sees it end with Cancelled.
struct ScopeGone {};

}  // namespace tolvane::async
