#pragma once

#include "async/Executor.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tolvane::async {

// The queue shared by LoopExecutor and ManualExecutor: a FIFO of ready jobs, timers ordered by
// (due time, scheduling order), and a count of outstanding work. They differ only in their clock
// and in how they wait. Everything here is safe from any thread.
class QueueExecutor : public Executor {
 public:
  void post(Job job) override;
  TimerId schedule(Duration after, Job job) override;
  bool cancel(TimerId id) override;
  bool isCurrent() const override;
  void beginOutstandingWork() noexcept override;
  void endOutstandingWork() noexcept override;

  std::size_t pendingTimerCount() const;
  std::optional<TimePoint> nextTimerDue() const;
  std::size_t outstandingWork() const;

 protected:
  QueueExecutor();

  // Waits until no outstanding work is left: a worker may still be ending its work (and calling
  // into this executor) after the task it served has finished. Each final executor calls it
  // first thing in its destructor, while the object is still whole.
  void waitForOutstandingWork();

  // The next ready job, or an empty one.
  Job takeReady();
  // The earliest timer due at or before `upTo` (and its due time), or an empty job.
  Job takeTimer(TimePoint upTo, TimePoint* due);

  // A waiter takes `observe()` before it looks at the queue, then `waitForWork(seen, ...)` blocks
  // until anything changed since (a job posted, a timer added or dropped, outstanding work ended,
  // `wake()`), or until `deadline`; so no event between the look and the wait is missed.
  std::uint64_t observe() const;
  void waitForWork(std::uint64_t seen, std::optional<TimePoint> deadline);
  void wake();

  // Nothing ready and no outstanding work (and, with `countTimers`, no timer pending), checked in
  // one step: a worker posts before it ends its work, so its result cannot slip between checks.
  bool isIdle(bool countTimers) const;

  // Marks the calling thread as the one running jobs for its lifetime.
  class RunnerScope {
   public:
    explicit RunnerScope(QueueExecutor& executor);
    ~RunnerScope();
    RunnerScope(const RunnerScope&) = delete;
    RunnerScope& operator=(const RunnerScope&) = delete;

   private:
    QueueExecutor& executor_;
    std::thread::id previous_;
  };

  mutable std::mutex mutex_;

 private:
  std::condition_variable wakeup_;
  std::uint64_t generation_ = 0;  // bumped on every event a waiter must look at
  std::deque<Job> ready_;
  std::map<std::pair<TimePoint, TimerId>, Job> timers_;
  std::unordered_map<TimerId, TimePoint> dueById_;
  TimerId nextTimerId_ = 1;
  std::size_t outstanding_ = 0;
  const std::thread::id owner_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace tolvane::async
