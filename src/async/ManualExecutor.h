#pragma once

#include "async/QueueExecutor.h"

#include <cstddef>

namespace tolvane::async {

// An executor on virtual time for tests. Nothing runs until the test drives it from its own thread:
// `runUntilIdle()` runs everything that is ready now, `advance(d)` moves the clock forward and runs
// every timer due in that span at its own moment and in order, so five minutes of polling take no
// real time and always interleave the same way. Other threads may post to it (a worker finishing
// an offMain call); `runUntilIdle()` waits for such outstanding work to come back.
class ManualExecutor final : public QueueExecutor {
 public:
  explicit ManualExecutor(TimePoint start = TimePoint{});
  ~ManualExecutor() override;

  TimePoint now() const override;

  // Runs ready jobs and timers due now until none is left and no outstanding work will post
  // back. Returns the number of jobs run. Does not move the clock.
  std::size_t runUntilIdle();

  // Moves the clock forward by `by` (not below zero), running each timer when the clock reaches
  // its due time, and everything that becomes ready on the way. Returns the number of jobs run.
  std::size_t advance(Duration by);

  // Advances to the next pending timer and runs what is due then; false when there is none.
  bool advanceToNextTimer();

 private:
  TimePoint now_;
};

}  // namespace tolvane::async
