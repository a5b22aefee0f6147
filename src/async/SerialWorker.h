#pragma once

#include "async/Dispatcher.h"
#include "async/OffMain.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tolvane::async {

// One background thread that runs its jobs one at a time, in the order they were submitted: for
// work that must not overlap with itself (the usage measurement). Destruction runs the jobs already
// queued, then joins.
class SerialWorker final : public Dispatcher {
 public:
  SerialWorker();
  ~SerialWorker() override;

  void submit(Job job) override;

  // From a task: `co_await worker.run(fn)` runs fn on the worker and resumes on the executor,
  // like offMain.
  template <class F>
  auto run(F&& fn) {
    return offload(*this, std::forward<F>(fn));
  }

  bool isWorkerThread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolvane::async
