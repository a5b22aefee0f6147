#include "async/TaskScope.h"

namespace tolvane::async {

TaskScope::~TaskScope() {
  // Refused first, then stopped: the wake-ups the stop queues find the scope gone.
  state_->gone.store(true, std::memory_order_release);
  stop_.request_stop();
}

void TaskScope::stopAll() {
  // A fresh source first: a task started from a stop callback is not born stopped.
  std::stop_source stopping = std::exchange(stop_, std::stop_source());
  stopping.request_stop();
}

}  // namespace tolvane::async
