#pragma once

#include "async/Executor.h"

#include <functional>
#include <memory>

namespace tolvane::async {

// Calls `tick` on the executor every `interval` until stopped or destroyed (RAII: a timer member
// dies with its owner and never calls into a dead object). The first tick comes one interval after
// the start; each next one is scheduled before `tick` runs, so a tick may stop or destroy its own
// timer. Use on the executor thread.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  // Throws std::invalid_argument when `interval` is not positive.
  RepeatingTimer(Executor& executor, Executor::Duration interval, std::function<void()> tick);
  RepeatingTimer(RepeatingTimer&& other) noexcept = default;
  RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer();

  void stop() noexcept;
  bool isActive() const noexcept;
  Executor::Duration interval() const noexcept;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tolvane::async
