#pragma once

#include "helper/HelperMode.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvane::helper {

class SaveJobSpawning {
 public:
  using OnExit = std::function<void(std::int32_t status)>;
  virtual ~SaveJobSpawning() = default;
  // Starts a save job and returns at once; `onExit` is called exactly once, on another thread,
  // with the job's exit status, or with -1 at once when the job could not be started.
  virtual void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) = 0;
  // The same for a volume that could not be put back on its path: `source`, a descriptor on its
  // detached mount, is what the job saves from; it reaches the job as the request's
  // `sourceDescriptor` (kSaveSourceDescriptor), which must be set. The caller keeps `source`.
  virtual void spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) = 0;
};

// Starts the helper's own program in its save-job mode with posix_spawn (no descriptor of the
// daemon reaches the job: a guard it inherited would keep its own volume busy) and reaps each job
// through its pidfd on a thread of its own.
class SaveJobSpawner final : public SaveJobSpawning {
 public:
  // `extraEnvironment` is set in every job's environment besides the request's variables (the
  // daemon's own socket, so a job reaches the daemon that started it).
  explicit SaveJobSpawner(std::optional<std::string> executable, Environment extraEnvironment = {});
  // Waits for every job still running.
  ~SaveJobSpawner() override;
  SaveJobSpawner(const SaveJobSpawner&) = delete;
  SaveJobSpawner& operator=(const SaveJobSpawner&) = delete;

  void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) override;
  // The job gets `source` at kSaveSourceDescriptor and still no other descriptor of the daemon.
  void spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) override;

  // True once no job runs; false when `deadline` came first.
  bool waitForAll(std::chrono::steady_clock::time_point deadline);
  // Whether `pid` is one of the jobs running now.
  [[nodiscard]] bool isRunningJob(pid_t pid) const;

 private:
  struct Job {
    pid_t pid = -1;
    bool done = false;
    std::thread thread;
  };

  void joinFinished();
  // Reaps the started job `pid` on a thread of its own; `wait` blocks until it ends and gives its
  // exit status.
  void track(pid_t pid, std::function<int()> wait, OnExit onExit);

  std::optional<std::string> executable_;
  Environment extraEnvironment_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Job> jobs_;
};

}  // namespace tolvane::helper
