/*
 * Starts save jobs as child processes and follows each one on a thread of its own. Both spawn
 * methods hand the child to track, whose thread waits for it, reports the exit code through onExit
 * and then marks the job done. The job list is shared under mutex_, and changed_ wakes waitForAll
 * when a job ends. Finished threads are joined when the next job is tracked or in the destructor.
 */
#include "helper/SaveJobSpawner.h"

#include "helper/HelperLog.h"
#include "platform/ChildProcess.h"

#include <memory>

namespace tolvane::helper {
namespace {

// A job starts with the daemon's environment and the request's variables, and the daemon's own
// standard streams; nothing else of the daemon reaches it (a guard it inherited would keep its own
// volume busy), except the detached volume a job saves from.
platform::SpawnRequest jobRequest(const std::string& executable, const Environment& environment) {
  return {.executable = executable,
          .environment = environment,
          .standardOutput = platform::StreamMode::inherited,
          .standardError = platform::StreamMode::inherited};
}

}  // namespace

SaveJobSpawner::SaveJobSpawner(std::optional<std::string> executable, Environment extraEnvironment)
    : executable_(std::move(executable)), extraEnvironment_(std::move(extraEnvironment)) {}

SaveJobSpawner::~SaveJobSpawner() {
  std::unique_lock lock(mutex_);
  for (auto& job : jobs_) {
    if (!job.thread.joinable()) continue;
    lock.unlock();
    // Joined without the lock, because the job's thread needs mutex_ to mark itself done and would
    // otherwise never end.
    job.thread.join();
    lock.lock();
  }
}

void SaveJobSpawner::spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) {
  if (!executable_) {
    HelperLog::error("external-unmount-save: helper executable URL unavailable");
    // When nothing was started, onExit runs on the caller's thread before spawn returns, so the
    // caller must not hold a lock that onExit takes.
    onExit(-1);
    return;
  }
  std::shared_ptr<platform::ChildProcess> child;
  try {
    child = std::make_shared<platform::ChildProcess>(
        platform::ChildProcess::spawn(jobRequest(*executable_, request.childEnvironment(extraEnvironment_))));
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-save: spawn failed: ") + error.what());
    onExit(-1);
    return;
  }
  HelperLog::info("external-unmount-save: spawned job pid " + std::to_string(child->pid()) + " for " +
                  request.volumeID.string());
  // The waiting function shares ownership of the child, since std::function needs a callable it
  // can copy. The child object thus lives until the wait is over.
  track(child->pid(), [child] { return child->wait().exitCode; }, std::move(onExit));
}

void SaveJobSpawner::spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) {
  if (!executable_) {
    HelperLog::error("external-unmount-save: helper executable URL unavailable");
    onExit(-1);
    return;
  }
  // The child finds the volume under the number its request names, and the descriptor is passed
  // under this fixed number, so the two have to agree.
  if (request.sourceDescriptor != kSaveSourceDescriptor) {
    HelperLog::error("external-unmount-save: a job for a detached volume must name its source descriptor");
    onExit(-1);
    return;
  }
  std::shared_ptr<platform::ChildProcess> job;
  try {
    auto jobSpawn = jobRequest(*executable_, request.childEnvironment(extraEnvironment_));
    jobSpawn.passedDescriptors = {{.descriptor = source, .childNumber = kSaveSourceDescriptor}};
    job = std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(jobSpawn));
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-save: spawn failed: ") + error.what());
    onExit(-1);
    return;
  }
  HelperLog::info("external-unmount-save: spawned job pid " + std::to_string(job->pid()) + " for " +
                  request.volumeID.string() + ", saving from its detached volume");
  track(job->pid(), [job] { return job->wait().exitCode; }, std::move(onExit));
}

void SaveJobSpawner::track(pid_t pid, std::function<int()> wait, OnExit onExit) {
  joinFinished();
  std::lock_guard lock(mutex_);
  // The thread keeps a reference to this entry. A std::list leaves it valid while other jobs are
  // added or moved out.
  Job& job = jobs_.emplace_back();
  job.pid = pid;
  // mutex_ is held here, so the thread cannot mark the job done, and joinFinished cannot take it,
  // before job.thread is set.
  job.thread = std::thread([this, &job, wait = std::move(wait), onExit = std::move(onExit)]() mutable {
    const int status = wait();
    // Runs without the lock and before done is set: once waitForAll returns true, the callbacks of
    // the listed jobs have returned.
    onExit(status);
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
      // Taken before the splice, after which the iterator walks the other list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  // These threads have already released mutex_ for good, so the joins are short, and the lock
  // stays free for others meanwhile.
  for (auto& job : finished) job.thread.join();
}

bool SaveJobSpawner::waitForAll(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // True at once with no jobs; false if one is still running at the deadline.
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
    // A done job may stay listed until the next one is tracked, while its pid may already belong
    // to another process.
    if (job.pid == pid && !job.done) return true;
  }
  return false;
}

}  // namespace tolvane::helper
