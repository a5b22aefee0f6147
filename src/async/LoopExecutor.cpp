/*
 * Runs ready jobs, then due timers, on the calling thread and waits when neither is available.
 * After each job the loop starts over, so ready jobs go ahead of timers.
 */
#include "async/LoopExecutor.h"

namespace tolvane::async {

LoopExecutor::LoopExecutor() = default;

LoopExecutor::~LoopExecutor() { waitForOutstandingWork(); }

Executor::TimePoint LoopExecutor::now() const { return Clock::now(); }

void LoopExecutor::run() { runUntil({}); }

bool LoopExecutor::runUntil(const std::function<bool()>& done) {
  const RunnerScope runner(*this);
  for (;;) {
    if (done && done()) {
      return true;
    }
    // Reading the request also clears it, so one stop() ends one run, even if it came before that
    // run began.
    if (stopRequested_.exchange(false)) {
      return false;
    }
    const std::uint64_t seen = observe();
    if (Job job = takeReady()) {
      runJob(job);
      continue;
    }
    TimePoint due;
    if (Job timer = takeTimer(now(), &due)) {
      runJob(timer);
      continue;
    }
    if (isIdle(true)) {
      return false;
    }
    waitForWork(seen, nextTimerDue());
  }
}

void LoopExecutor::stop() {
  stopRequested_.store(true);
  wake();
}

}  // namespace tolvane::async
