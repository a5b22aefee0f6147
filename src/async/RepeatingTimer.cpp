/*
 * Repeats a callback by having each executor job schedule its successor before it ticks. The timer
 * owns the shared state, while queued jobs hold it weakly and do nothing once it is gone or
 * inactive.
 */
#include "async/RepeatingTimer.h"

#include <stdexcept>
#include <utility>

namespace tolvane::async {

struct RepeatingTimer::State {
  Executor* executor = nullptr;
  Executor::Duration interval{};
  std::function<void()> tick;
  Executor::TimerId pending = 0;
  bool active = true;
};

RepeatingTimer::RepeatingTimer(Executor& executor, Executor::Duration interval, std::function<void()> tick) {
  if (interval <= Executor::Duration::zero()) {
    throw std::invalid_argument("a repeating timer needs a positive interval");
  }
  state_ = std::make_shared<State>();
  state_->executor = &executor;
  state_->interval = interval;
  state_->tick = std::move(tick);
  arm(state_);
}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
  if (this != &other) {
    // Without this the old timer's job would stay queued until it came due.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::stop() noexcept {
  if (!state_ || !state_->active) {
    return;
  }
  state_->active = false;
  state_->executor->cancel(state_->pending);
  state_->pending = 0;
}

bool RepeatingTimer::isActive() const noexcept { return state_ && state_->active; }

Executor::Duration RepeatingTimer::interval() const noexcept {
  return state_ ? state_->interval : Executor::Duration::zero();
}

void RepeatingTimer::arm(const std::shared_ptr<State>& state) {
  const std::weak_ptr<State> weak = state;
  state->pending = state->executor->schedule(state->interval, [weak] {
    const std::shared_ptr<State> self = weak.lock();
    if (!self || !self->active) {
      return;
    }
    // Arming first puts the next job's id in `pending`, so a stop() inside the tick cancels that
    // job. The interval counts from this run: at 10 ms, a run at 13 ms schedules the next for 23
    // ms.
    arm(self);
    // Kept alive by `self` even when the tick destroys the timer that owns it.
    self->tick();
  });
}

}  // namespace tolvane::async
