#include "usecases/OnExecutor.h"

#include "async/Cancelled.h"
#include "async/Settle.h"

namespace tolvane::OnExecutor {

namespace {

// The worker's side of one call: answered by the job, or, when the executor drops the job unrun
// (it is ending), answered with Cancelled as the job goes, so the worker never waits for a thread
// that is waiting for it.
class Answer {
 public:
  Answer() : promise_(std::make_shared<std::promise<void>>()) {}
  Answer(Answer&& other) noexcept : promise_(std::move(other.promise_)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  Answer& operator=(Answer&&) = delete;
  ~Answer() {
    if (promise_) promise_->set_exception(std::make_exception_ptr(async::Cancelled()));
  }

  [[nodiscard]] std::future<void> future() { return promise_->get_future(); }
  // Hands the promise on (to a task that answers later) or answers now.
  [[nodiscard]] std::shared_ptr<std::promise<void>> take() { return std::move(promise_); }

 private:
  std::shared_ptr<std::promise<void>> promise_;
};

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
  Answer answer;
  auto finished = answer.future();
  executor.post([fn = std::move(fn), answer = std::move(answer)]() mutable {
    const auto done = answer.take();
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
  Answer answer;
  auto finished = answer.future();
  executor.post([&executor, makeTask = std::move(makeTask), answer = std::move(answer)]() mutable {
    async::spawn(executor, [makeTask = std::move(makeTask), done = answer.take()] {
      return runAndSignal(makeTask, done);
    });
  });
  finished.get();
}

}  // namespace tolvane::OnExecutor
