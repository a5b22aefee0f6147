#pragma once

#include "async/Job.h"

namespace tolvane::async {

// Somewhere blocking work can run away from the executor: the shared worker pool or a SerialWorker.
class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  virtual ~Dispatcher() = default;

  // Queues `job`; safe from any thread. Throws std::logic_error once the dispatcher is shutting down.
  virtual void submit(Job job) = 0;
};

}  // namespace tolvane::async
