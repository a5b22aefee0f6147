/*
 * Runs queued jobs in arrival order on threads added on demand. One mutex guards all the changing
 * state and is released while a job runs. A worker leaves only once the pool is stopping and the
 * queue is empty.
 */
#include "async/ThreadPool.h"

#include "async/UnhandledException.h"

#include <stdexcept>

namespace tolvane::async {

ThreadPool::ThreadPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wakeup_.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

void ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      throw std::logic_error("the worker pool is shutting down");
    }
    jobs_.push_back(std::move(job));
    // A notified worker stays counted in idle_ until it wakes, so the queue length is compared:
    // two jobs against one idle worker (2 > 1) add a thread.
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { work(); });
      return;
    }
  }
  wakeup_.notify_one();
}

std::size_t ThreadPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) {
        return;
      }
      ++idle_;
      wakeup_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      reportUnhandledException(std::current_exception(), "worker job");
    }
    // Destroys the job's captures while unlocked, so a destructor that calls submit cannot
    // deadlock.
    job = Job();
    lock.lock();
  }
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(64);
  return pool;
}

}  // namespace tolvane::async
