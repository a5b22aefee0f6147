#pragma once

#include "async/Dispatcher.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::async {

// Worker threads for blocking work. A thread is added whenever a job arrives and none is idle, up to
// `maxThreads`, because the jobs block for long (an rclone transfer, an lsof run) and a small fixed
// pool would queue a mount behind another volume's save. Threads stay until the pool is destroyed;
// destruction runs the jobs already queued, then joins.
class ThreadPool final : public Dispatcher {
 public:
  explicit ThreadPool(std::size_t maxThreads);
  ~ThreadPool() override;

  void submit(Job job) override;

  std::size_t threadCount() const;

  // The pool offMain uses.
  static ThreadPool& shared();

 private:
  void work();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tolvane::async
