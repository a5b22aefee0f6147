#pragma once

#include "async/QueueExecutor.h"

#include <atomic>
#include <functional>

namespace tolvane::async {

// The tool's executor: a plain loop on the thread that calls `run`, on the real monotonic clock.
class LoopExecutor final : public QueueExecutor {
 public:
  LoopExecutor();
  ~LoopExecutor() override;

  TimePoint now() const override;

  // Runs jobs and timers until its work is done (nothing ready, no timer pending, no outstanding
  // work) or `stop()` is called.
  void run();

  // Runs until `done()` holds (checked before and after each job). Returns false when the loop
  // ended first: stopped, or out of work, so that `done()` can never become true.
  bool runUntil(const std::function<bool()>& done);

  // Ends the current or next `run`/`runUntil` after the job in progress. Safe from any thread.
  void stop();

 private:
  std::atomic<bool> stopRequested_{false};
};

}  // namespace tolvane::async
