#include "usecases/OnExecutor.h"

#include "async/Settle.h"

namespace tolvane::OnExecutor {

namespace {

// Inside a task, so a makeTask that throws before its task starts ends this one with the error.
async::Task<void> invoke(std::function<async::Task<void>()> makeTask) { co_await makeTask(); }

async::Task<void> runAndSignal(std::function<async::Task<void>()> makeTask, std::shared_ptr<std::promise<void>> done) {
  auto task = invoke(std::move(makeTask));
  const async::Settled<void> settled = co_await async::settle(task);
  if (settled.failed()) {
    done->set_exception(settled.error());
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
