/*
 * Runs queued jobs and timers against a stored clock that only advance moves. runUntilIdle empties
 * what is due at the current time, and advance alternates it with single timers, so follow-up work
 * runs before the clock moves on.
 */
#include "async/ManualExecutor.h"

namespace tolvane::async {

ManualExecutor::ManualExecutor(TimePoint start) : now_(start) {}

ManualExecutor::~ManualExecutor() { waitForOutstandingWork(); }

Executor::TimePoint ManualExecutor::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualExecutor::runUntilIdle() {
  const RunnerScope runner(*this);
  std::size_t count = 0;
  for (;;) {
    const std::uint64_t seen = observe();
    if (Job job = takeReady()) {
      runJob(job);
      ++count;
      continue;
    }
    TimePoint due;
    if (Job timer = takeTimer(now(), &due)) {
      runJob(timer);
      ++count;
      continue;
    }
    if (isIdle(false)) {
      return count;
    }
    // Real waiting: a worker thread is about to post its result.
    waitForWork(seen, std::nullopt);
  }
}

std::size_t ManualExecutor::advance(Duration by) {
  const TimePoint target = now() + std::max(by, Duration::zero());
  std::size_t count = runUntilIdle();
  for (;;) {
    TimePoint due;
    // With the clock at 0 and timers at 3 and 5, advance(4) runs the first at 3, leaves the second
    // pending and ends at 4.
    Job timer = takeTimer(target, &due);
    if (!timer) {
      break;
    }
    {
      std::lock_guard lock(mutex_);
      // An overdue timer must not turn the clock back, hence the maximum.
      now_ = std::max(now_, due);
    }
    {
      const RunnerScope runner(*this);
      runJob(timer);
    }
    ++count;
    count += runUntilIdle();
  }
  {
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
  }
  return count + runUntilIdle();
}

bool ManualExecutor::advanceToNextTimer() {
  runUntilIdle();
  const auto due = nextTimerDue();
  if (!due) {
    return false;
  }
  advance(*due - now());
  return true;
}

}  // namespace tolvane::async
