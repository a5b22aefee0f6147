#pragma once

#include "async/Executor.h"
#include "async/Task.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace tolvane {

// Calls from a blocking workflow (on a worker thread) back into the main executor, where the
// store, the selection and the self-bypass live, waiting for the answer. Never call these on the
// executor's own thread: it would wait for itself.
namespace OnExecutor {

// Runs `fn` as a job of `executor` and returns once it ran; rethrows what it threw.
void call(async::Executor& executor, std::function<void()> fn);

// Starts the task `makeTask` gives on `executor` and returns once it ended; rethrows its error.
void await(async::Executor& executor, std::function<async::Task<void>()> makeTask);

}  // namespace OnExecutor
}  // namespace tolvane
