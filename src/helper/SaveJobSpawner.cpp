#include "helper/SaveJobSpawner.h"

#include "helper/HelperLog.h"
#include "platform/ChildProcess.h"
#include "platform/Pidfd.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <system_error>

extern char** environ;

namespace tolvane::helper {
namespace {

// A save job that inherits `source` at kSaveSourceDescriptor. ChildProcess hands a child nothing
// above standard error, so this one spawn is made here, the same way otherwise: argument vector,
// the daemon's environment with the request's variables, default signals, every other descriptor
// closed in the child.
class SourceJob {
 public:
  SourceJob(const std::string& executable, const Environment& overlay, int source) {
    // dup2 onto the same number would leave close-on-exec set: hand over a copy above it.
    platform::UniqueFd copy(::fcntl(source, F_DUPFD_CLOEXEC, kSaveSourceDescriptor + 1));
    if (!copy) throw std::system_error(errno, std::generic_category(), "fcntl");
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      if (overlay.contains(std::string(text.substr(0, text.find('='))))) continue;
      entries.emplace_back(text);
    }
    for (const auto& [name, value] : overlay) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = ::posix_spawn_file_actions_adddup2(&actions, copy.get(), kSaveSourceDescriptor);
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, kSaveSourceDescriptor + 1);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "Could not start " + executable);
    // Not reaped yet, so the identifier cannot have been reused.
    pidfd_.reset(platform::pidfdOpen(pid_));
    if (!pidfd_) {
      const int error = errno;
      ::kill(pid_, SIGKILL);
      wait();
      throw std::system_error(error, std::generic_category(), "pidfd_open");
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status, 128 + the signal for a job ended by one.
  int wait() {
    siginfo_t info{};
    for (;;) {
      const int rc = pidfd_ ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)
                            : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
      if (rc == 0) break;
      if (errno != EINTR) return -1;
    }
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd pidfd_;
};

}  // namespace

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
  std::shared_ptr<platform::ChildProcess> child;
  try {
    child = std::make_shared<platform::ChildProcess>(
        platform::ChildProcess::spawn({*executable_, {}, request.childEnvironment(extraEnvironment_), false}));
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-save: spawn failed: ") + error.what());
    onExit(-1);
    return;
  }
  HelperLog::info("external-unmount-save: spawned job pid " + std::to_string(child->pid()) + " for " +
                  request.volumeID.string());
  track(child->pid(), [child] { return child->wait().exitCode; }, std::move(onExit));
}

void SaveJobSpawner::spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) {
  if (!executable_) {
    HelperLog::error("external-unmount-save: helper executable URL unavailable");
    onExit(-1);
    return;
  }
  if (request.sourceDescriptor != kSaveSourceDescriptor) {
    HelperLog::error("external-unmount-save: a job for a detached volume must name its source descriptor");
    onExit(-1);
    return;
  }
  std::shared_ptr<SourceJob> job;
  try {
    job = std::make_shared<SourceJob>(*executable_, request.childEnvironment(extraEnvironment_), source);
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-save: spawn failed: ") + error.what());
    onExit(-1);
    return;
  }
  HelperLog::info("external-unmount-save: spawned job pid " + std::to_string(job->pid()) + " for " +
                  request.volumeID.string() + ", saving from its detached volume");
  track(job->pid(), [job] { return job->wait(); }, std::move(onExit));
}

void SaveJobSpawner::track(pid_t pid, std::function<int()> wait, OnExit onExit) {
  joinFinished();
  std::lock_guard lock(mutex_);
  Job& job = jobs_.emplace_back();
  job.pid = pid;
  job.thread = std::thread([this, &job, wait = std::move(wait), onExit = std::move(onExit)]() mutable {
    const int status = wait();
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
