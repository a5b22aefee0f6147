#pragma once

#include "async/Job.h"

#include <chrono>
#include <cstdint>

namespace tolvane::async {

// The single thread that owns main-thread state. Tasks, timers and signal slots of the use cases,
// the tool's commands and the app's state all run on one executor, so their state needs no locks.
//
// Three forms: LoopExecutor (a plain loop the tool runs until its command is done), ManualExecutor
// (virtual time for tests) and the app's adapter onto its event loop. An adapter implements the
// five operations below and runs every job through `runJob`; if it counts outstanding work, its
// destructor waits for that count to reach zero (a worker calls `endOutstandingWork` after it has
// posted its result).
class Executor {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;
  using TimerId = std::uint64_t;  // never 0

  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  // Queues `job` to run on the executor thread after the jobs already queued (FIFO). Safe from
  // any thread.
  virtual void post(Job job) = 0;

  // Runs `job` on the executor thread once `after` has passed on this executor's clock (at once
  // when not positive). Timers due at the same moment run in the order they were scheduled.
  // Call on the executor thread.
  virtual TimerId schedule(Duration after, Job job) = 0;

  // Drops a timer that has not run yet; true when it was still pending. Unknown, fired or
  // cancelled ids are ignored. Call on the executor thread.
  virtual bool cancel(TimerId id) = 0;

  // The executor's clock: real monotonic time, or virtual time under test. Code on the executor
  // measures time through this and nothing else.
  virtual TimePoint now() const = 0;

  // True on the thread that runs this executor's jobs; for debug assertions.
  virtual bool isCurrent() const = 0;

  // Work running elsewhere (a worker thread) that will post back to this executor. An executor
  // that runs "until its work is done" keeps waiting while any is outstanding. Safe from any thread.
  virtual void beginOutstandingWork() noexcept {}
  virtual void endOutstandingWork() noexcept {}

 protected:
  // Runs one job as a top-level job of the executor: no task is current while it starts, and an
  // exception escaping it goes to the unhandled-exception handler instead of ending the loop.
  static void runJob(Job& job) noexcept;
};

}  // namespace tolvane::async
