#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::platform {

// The threads a walk over folder trees uses: the processors this process may run on, at most
// eight. A walk is bound by the kernel's path look-ups, which run side by side on tmpfs and in the
// page cache: on an idle machine each processor up to eight takes its share off the wall time,
// while the processor time stays the same.
unsigned walkThreads();

// Runs a walk over folder trees on a few threads. The walk begins with one job (a folder, held
// open); visiting a job may hand subfolders to `descend`, which queues them for an idle thread or,
// when enough wait already, visits them at once on the calling thread, so the descriptors the
// waiting jobs hold stay few. `run` returns once every job has been visited. The first exception
// a visit throws ends the walk (jobs not begun are dropped) and is rethrown by `run`; `stop()`
// ends it the same way without an error.
//
// A job's folder is visited as a whole by one thread, but its subfolders may be visited before,
// during or after the rest of it: work a visit does on its own folder after its entries (a chmod
// that takes away search permission) must only touch what it holds open.
template <class Job>
class ParallelWalk {
 public:
  using Visit = std::function<void(Job& job, ParallelWalk& walk)>;

  static void run(Job root, const Visit& visit, unsigned threads = walkThreads()) {
    ParallelWalk walk(visit, threads == 0 ? 1 : threads);
    walk.start(std::move(root));
  }

  void descend(Job&& job) {
    if (stopped()) return;
    {
      std::unique_lock lock(mutex_);
      if (queue_.size() < maxQueued_ && idle_ > 0) {
        queue_.push_back(std::move(job));
        ++pending_;
        lock.unlock();
        ready_.notify_one();
        return;
      }
    }
    visit_(job, *this);
  }

  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  ParallelWalk(const Visit& visit, unsigned threads) : visit_(visit), threads_(threads), maxQueued_(threads * 2) {}

  void start(Job root) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(root));
      pending_ = 1;
    }
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < threads_; ++i) helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No further thread to be had: the ones started (and this one) do the walk.
    }
    work();
    for (auto& helper : helpers) helper.join();
    if (failure_) std::rethrow_exception(failure_);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty() || pending_ == 0; });
      --idle_;
      if (queue_.empty()) return;
      {
        // Its descriptors close before the count says the job is over.
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (!stopped()) {
          try {
            visit_(job, *this);
          } catch (...) {
            std::lock_guard guard(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stop();
          }
        }
      }
      lock.lock();
      if (--pending_ == 0) ready_.notify_all();
    }
  }

  const Visit& visit_;
  const unsigned threads_;
  const std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::size_t pending_ = 0;  // queued or being visited
  unsigned idle_ = 0;
  std::atomic<bool> stopped_{false};
  std::exception_ptr failure_;
};

}  // namespace tolvane::platform
