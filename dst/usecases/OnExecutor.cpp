/*
 * Blocks the calling thread on a future while a job posted to the executor does the work and
 * fulfils the promise, with either a value or the exception.
 */
#include "usecases/OnExecutor.h"

namespace tolvane::OnExecutor {

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame: `makeTask` and
// its captures stay alive until the task it made has ended, and the promise until it is fulfilled.
async::Task<void> runAndSignal(std::function<async::Task<void>()> makeTask, std::shared_ptr<std::promise<void>> done) {
  std::exception_ptr failure;
  try {
    co_await makeTask();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    done->set_exception(failure);
  } else {
    done->set_value();
  }
}

}  // namespace

void call(async::Executor& executor, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  executor.post([fn = std::move(fn), done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

void await(async::Executor& executor, std::function<async::Task<void>()> makeTask) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  executor.post([&executor, makeTask = std::move(makeTask), done]() mutable {
    async::spawn(executor, [makeTask = std::move(makeTask), done] { return runAndSignal(makeTask, done); });
  });
  finished.get();
}

}  // namespace tolvane::OnExecutor
