#pragma once

#include "helper/Caller.h"
#include "helper/ExternalUnmountDecision.h"
#include "helper/MountGuard.h"
#include "helper/SaveJobSpawner.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::helper {

// Holds back the save jobs a decision starts until the volume is back on its path, so a job never
// finds its volume missing; when it cannot be put back, the held jobs save from its detached mount.
class DeferredSaveJobSpawner final : public SaveJobSpawning {
 public:
  explicit DeferredSaveJobSpawner(std::shared_ptr<SaveJobSpawning> target) : target_(std::move(target)) {}
  void spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) override;
  void spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) override;
  void hold();
  // Starts what was held back and stops holding.
  void release();
  // Starts what was held back so that each job saves from `source` (a descriptor on the detached
  // mount, kept open by the caller until `afterJob`) and leaves the path alone, and stops holding.
  // `afterJob(saved)` runs once per job, after its own on-exit; `saved` is true for exit status 0.
  // Returns how many jobs were started.
  std::size_t releaseFrom(int source, std::function<void(bool saved)> afterJob);

 private:
  std::shared_ptr<SaveJobSpawning> target_;
  std::mutex mutex_;
  bool holding_ = false;
  std::deque<std::pair<ExternalUnmountSaveRequest, OnExit>> held_;
};

// The daemon's outside-unmount approval: guards every volume of ours (rebuilt from the mount table
// at start), decides about each one unmounted from outside, puts refused ones back and saves them
// through save jobs; on a service stop saves every mounted volume whose saving is on the same way.
class ExternalUnmountApproval {
 public:
  struct Settings {
    std::optional<std::string> helperExecutable;  // the program the children run
    std::string socketPath;                       // the daemon's socket, handed to the save jobs
    std::optional<std::string> rclonePath;        // none: no save job can run
    std::map<std::uint32_t, std::string> userHomes;  // a test instance's homes instead of passwd's
    // The password database (a test's stand-in when set), asked under the look-up deadline.
    PasswordLookup passwordLookup;
    // Which existing mounts are guarded at start: all of ours (the installed daemon), those below a
    // folder (a test instance's), or none (a test instance guards only what it mounts itself).
    bool guardExistingMounts = true;
    std::optional<std::string> existingMountsUnder;
    // Puts a refused volume back on its path; the real `move_mount` when empty. A test instance
    // fails it to exercise the save from the detached mount.
    std::function<bool(GuardedMount& detached)> reattach;
  };

  explicit ExternalUnmountApproval(Settings settings);
  ~ExternalUnmountApproval();

  [[nodiscard]] MountGuard& guard() { return guard_; }
  void start();
  // Saves every mounted volume whose saving is on through save jobs and waits for them until
  // `deadline`; logs each volume left unsaved.
  void saveAllBeforeStop(std::chrono::steady_clock::time_point deadline);
  // Whether the caller is one of our save jobs (served while the daemon stops).
  [[nodiscard]] bool isSaveJob(const Caller& caller) const;
  // Ends the watch and lets go of every guard.
  void stop();

 private:
  OwnerLookup ownerOf(const std::string& path) const;
  // `lookup` with its user's home from `userHomes` where a test instance gives one.
  OwnerLookup withTestHome(OwnerLookup lookup) const;
  OwnerLookup ownerFromMount(const std::string& path) const;
  // After a refused volume could not be put back: the held job saves from its detached mount.
  void saveFromDetached(const GuardedMount& detached);

  Settings settings_;
  MountGuard guard_;
  std::shared_ptr<SaveJobSpawner> spawner_;
  std::shared_ptr<DeferredSaveJobSpawner> deferred_;
  std::shared_ptr<ExternalUnmountDecision> decision_;
  // The mount being decided about (watch thread only).
  std::atomic<const GuardedMount*> detached_{nullptr};
};

}  // namespace tolvane::helper
