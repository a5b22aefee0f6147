/*
 * Passes jobs from submit() through a locked queue to one thread, which runs each with the mutex
 * released, so submitters don't wait for a running job.
 */
#include "async/SerialWorker.h"

#include "async/UnhandledException.h"

#include <stdexcept>

namespace tolvane::async {

SerialWorker::SerialWorker() : thread_([this] { work(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  thread_.join();
}

void SerialWorker::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      throw std::logic_error("the serial worker is shutting down");
    }
    jobs_.push_back(std::move(job));
  }
  wakeup_.notify_one();
}

void SerialWorker::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wakeup_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Empty here implies stopping_, so shutdown drains the queue first.
    if (jobs_.empty()) {
      return;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      reportUnhandledException(std::current_exception(), "serial worker job");
    }
    // Destroys the captures before relocking, so their destructors run without the mutex held.
    job = Job();
    lock.lock();
  }
}

}  // namespace tolvane::async
