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

}  // namespace tolvane::async
