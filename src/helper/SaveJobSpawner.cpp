#include "helper/SaveJobSpawner.h"

#include "helper/HelperLog.h"
#include "platform/ChildProcess.h"

namespace tolvane::helper {

SaveJobSpawner::SaveJobSpawner(std::optional<std::string> executable, Environment extraEnvironment)
    : executable_(std::move(executable)), extraEnvironment_(std::move(extraEnvironment)) {}

SaveJobSpawner::~SaveJobSpawner() {
  std::unique_lock lock(mutex_);
  for (auto& job : jobs_) {
    if (!job.thread.joinable()) continue;
    lock.unlock();
    job.thread.join();
    lock.lock();
  }
}

void SaveJobSpawner::spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) {
  if (!executable_) {
    HelperLog::error("external-unmount-save: helper executable URL unavailable");
    onExit(-1);
    return;
  }
  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(
        platform::ChildProcess::spawn({*executable_, {}, request.childEnvironment(extraEnvironment_), false}));
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-save: spawn failed: ") + error.what());
    onExit(-1);
    return;
  }
  HelperLog::info("external-unmount-save: spawned job pid " + std::to_string(child->pid()) + " for " +
                  request.volumeID.string());
  joinFinished();
  std::lock_guard lock(mutex_);
  Job& job = jobs_.emplace_back();
  job.pid = child->pid();
  job.thread = std::thread([this, &job, process = std::move(*child), onExit = std::move(onExit)]() mutable {
    const auto status = process.wait();
    onExit(status.exitCode);
    {
      std::lock_guard done(mutex_);
      job.done = true;
    }
    changed_.notify_all();
  });
}

void SaveJobSpawner::joinFinished() {
  std::list<Job> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  for (auto& job : finished) job.thread.join();
}

bool SaveJobSpawner::waitForAll(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    for (const auto& job : jobs_) {
      if (!job.done) return false;
    }
    return true;
  });
}

bool SaveJobSpawner::isRunningJob(pid_t pid) const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job.pid == pid && !job.done) return true;
  }
  return false;
}

}  // namespace tolvane::helper
