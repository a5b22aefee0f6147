/*
 * Connects the mount guard, the unmount decision and the save jobs. For each volume detached from
 * outside, the guard calls the decide hook, which holds new save jobs back while the decision is
 * made. After a refusal the second hook starts them, on the path if the volume is back there, else
 * from the detached mount. While a decision runs, `detached_` lets the owner and mount lookups
 * answer for a volume its path no longer shows.
 */
#include "helper/ExternalUnmountApproval.h"

#include "helper/HelperLog.h"
#include "helper/LookupDeadline.h"
#include "helper/PrivilegeDroppedVolumeReader.h"
#include "helper/UserClaimState.h"
#include "helper_protocol/HelperIdentity.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane::helper {

void DeferredSaveJobSpawner::spawn(const ExternalUnmountSaveRequest& request, OnExit onExit) {
  {
    std::lock_guard lock(mutex_);
    if (holding_) {
      held_.emplace_back(request, std::move(onExit));
      return;
    }
  }
  // Called without the lock, so a target that calls back into this class cannot deadlock on it.
  target_->spawn(request, std::move(onExit));
}

// Passes a hold by: a job with its own source does not depend on the path.
void DeferredSaveJobSpawner::spawnFrom(int source, const ExternalUnmountSaveRequest& request, OnExit onExit) {
  target_->spawnFrom(source, request, std::move(onExit));
}

std::size_t DeferredSaveJobSpawner::releaseFrom(int source, std::function<void(bool saved)> afterJob) {
  std::deque<std::pair<ExternalUnmountSaveRequest, OnExit>> held;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    // Taking the whole queue under the lock lets the jobs start outside it, each one once, while
    // new calls to `spawn` already go straight through.
    held.swap(held_);
  }
  for (auto& [request, onExit] : held) {
    // The request names the fixed descriptor number, not `source`, which is this process's own
    // number for the mount.
    request.sourceDescriptor = kSaveSourceDescriptor;
    target_->spawnFrom(source, request, [onExit = std::move(onExit), afterJob](std::int32_t status) {
      onExit(status);
      afterJob(status == 0);
    });
  }
  // Zero means nothing was held, and then `afterJob` never runs.
  return held.size();
}

void DeferredSaveJobSpawner::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void DeferredSaveJobSpawner::release() {
  std::deque<std::pair<ExternalUnmountSaveRequest, OnExit>> held;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    held.swap(held_);
  }
  for (auto& [request, onExit] : held) target_->spawn(request, std::move(onExit));
}

ExternalUnmountApproval::ExternalUnmountApproval(Settings settings) : settings_(std::move(settings)) {
  // Save jobs and the volume reader get the same socket path, so both reach this daemon and not
  // one at another socket.
  const Environment toDaemon{{std::string(HelperIdentity::socketPathOverrideKey), settings_.socketPath}};
  spawner_ = std::make_shared<SaveJobSpawner>(settings_.helperExecutable, toDaemon);
  deferred_ = std::make_shared<DeferredSaveJobSpawner>(spawner_);
  PrivilegeDroppedVolumeReader::Settings readerSettings;
  readerSettings.executable = settings_.helperExecutable;
  readerSettings.extraEnvironment = toDaemon;

  // Several of these callbacks capture `this`, so the decision must not be asked once this object
  // is gone.
  decision_ = std::make_shared<ExternalUnmountDecision>(ExternalUnmountDecision::Collaborators{
      .consoleUserProvider = [this](const std::string& path) { return ownerOf(path); },
      .rootUserProvider = [this] { return withTestHome(lookUpOwnerInTime(0, settings_.passwordLookup)); },
      .volumeReader = std::make_shared<PrivilegeDroppedVolumeReader>(readerSettings),
      // The lock file lies in the user's home: a claim that cannot be read in time is held by
      // someone unknown (the unmount is refused), as an unreadable one is.
      .claimStateProvider =
          [](const ConsoleUser& user, const Uuid& volumeId) {
            return LookupDeadline::run<ClaimState>([user, volumeId] { return readUserClaimState(user, volumeId); })
                .value_or(ClaimState::heldByOther({std::nullopt, 0}));
          },
      .rclonePathProvider = [this]() -> std::optional<std::string> {
        // Checked anew at each request, so a program that appears or disappears while the daemon
        // runs is noticed.
        struct stat st {};
        if (settings_.rclonePath && ::stat(settings_.rclonePath->c_str(), &st) == 0) return settings_.rclonePath;
        return std::nullopt;
      },
      // The mount that was detached no longer shows at its path: the registry speaks for it. Other
      // paths are those of guarded volumes (the stop's saves): one that cannot be examined in time
      // counts as the mounted volume of ours the registry says it is, so it is saved.
      .isMountPoint =
          [this](const std::string& path) {
            // Read once into a local, so the null test and the comparison use the same pointer
            // even if the field is reset in between.
            const GuardedMount* detached = detached_;
            if (detached && detached->path == path) return true;
            return LookupDeadline::run<bool>([path] { return MountPointProbe::isMountPoint(path); }).value_or(true);
          },
      .isTmpfs =
          [this](const std::string& path) {
            const GuardedMount* detached = detached_;
            if (detached && detached->path == path) return true;
            return LookupDeadline::run<bool>([path] { return TmpfsCommand::isTmpfsMountPoint(path); })
                .value_or(true);
          },
      .spawner = deferred_});
}

// The watch must end while the members its hooks use still exist: `guard_` is declared before
// `deferred_` and `decision_`, so it would be destroyed after them.
ExternalUnmountApproval::~ExternalUnmountApproval() { stop(); }

OwnerLookup ExternalUnmountApproval::ownerOf(const std::string& path) const {
  return withTestHome(ownerFromMount(path));
}

// Replaces the home alone; name and ids stay as found, and a late lookup passes through unchanged.
OwnerLookup ExternalUnmountApproval::withTestHome(OwnerLookup lookup) const {
  if (lookup.user) {
    if (const auto home = settings_.userHomes.find(lookup.user->uid); home != settings_.userHomes.end()) {
      lookup.user->homeDirectory = home->second;
    }
  }
  return lookup;
}

// Tries three sources in turn: the mount being decided about, the uid option the guard has for the
// path, and last the path itself.
OwnerLookup ExternalUnmountApproval::ownerFromMount(const std::string& path) const {
  // The uid is known without a look at the path; its password entry comes under the deadline.
  const GuardedMount* detached = detached_;
  if (detached && detached->path == path) {
    const auto uid = ConsoleUser::ownerUidOfMount(detached->uidOption, detached->guard.get());
    if (!uid) return OwnerLookup();
    return lookUpOwnerInTime(*uid, settings_.passwordLookup);
  }
  if (const auto uidOption = guard_.uidOptionAt(path); uidOption && *uidOption) {
    // With -1 there is no root to fall back on, so an option that does not parse gives no uid and
    // the path is examined below.
    if (const auto uid = ConsoleUser::ownerUidOfMount(*uidOption, -1)) {
      auto owner = lookUpOwnerInTime(*uid, settings_.passwordLookup);
      // A late answer ends the search too, as asking the same database again would only add a
      // second wait. A uid without a usable entry goes on to the path.
      if (owner.user || owner.late) return owner;
    }
  }
  // Off this thread, with a deadline: the path lies in folders a user controls.
  const PasswordLookup lookup = settings_.passwordLookup ? settings_.passwordLookup : PasswordLookup(&ConsoleUser::forUid);
  auto owner = LookupDeadline::run<std::optional<ConsoleUser>>([path, lookup]() -> std::optional<ConsoleUser> {
    platform::UniqueFd root(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    struct statx sx {};
    std::optional<std::string> uidOption;
    // Asks about the opened descriptor itself, so the mount id belongs to the very root held open,
    // even if the path changes meanwhile. Where the kernel reports no mount id, the root's owner
    // decides.
    if (::statx(root.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
      if (const auto entry = MountTable::entryWithId(sx.stx_mnt_id)) uidOption = entry->superOption("uid");
    }
    const auto uid = ConsoleUser::ownerUidOfMount(uidOption, root.get());
    return uid ? lookup(*uid) : std::nullopt;
  });
  if (!owner) return OwnerLookup::noAnswer();
  return OwnerLookup(std::move(*owner));
}

void ExternalUnmountApproval::start() {
  // Existing mounts are taken in before the watch begins, so it starts with their guards in place.
  if (settings_.guardExistingMounts) guard_.rebuildFromMountTable(settings_.existingMountsUnder);
  MountGuard::Hooks hooks;
  hooks.decide = [this](const GuardedMount& detached) {
    // Points at the guard's own object, so it is set just for the decision and cleared before the
    // hook returns.
    detached_ = &detached;
    // Must come before the decision, which may start a save job at once, while the volume is still
    // off its path.
    deferred_->hold();
    const auto answer = decision_->decide(detached.held());
    detached_ = nullptr;
    // An approved volume is not put back, so the hold ends here. After any other answer it lasts
    // until the hook below knows whether the volume returned.
    if (answer == ExternalUnmountDecision::Answer::approve) deferred_->release();
    return ExternalUnmountDecision::dissentText(answer);
  };
  hooks.afterDissent = [this](const GuardedMount& detached, bool reattached) {
    if (reattached) {
      deferred_->release();
      return;
    }
    saveFromDetached(detached);
  };
  hooks.reattach = settings_.reattach;
  guard_.startWatching(std::move(hooks));
  HelperLog::info("external unmount-approval session started");
}

void ExternalUnmountApproval::saveFromDetached(const GuardedMount& detached) {
  // The clone keeps the content; without one the guard on the detached root still reaches it.
  const int source = detached.clone ? detached.clone.get() : detached.guard.get();
  if (source < 0) {
    // The hold ends here as well; otherwise later save jobs would be queued and not started.
    deferred_->release();
    HelperLog::error("external unmount: " + detached.path + " could not be put back and nothing reaches its content");
    return;
  }
  // Copied because the callback runs when the job ends, by which time `detached` may be gone.
  const std::string path = detached.path;
  const MountKey mount = detached.key;
  HelperLog::error("external unmount: " + path + " could not be put back on its path");
  // Dropped only once saved: until then the content lives on in the daemon, and a failed job
  // leaves it there until the daemon ends.
  const auto started = deferred_->releaseFrom(source, [this, path, mount](bool saved) {
    if (!saved) {
      HelperLog::error("external unmount: saving " + path +
                       " from its detached volume failed; its content lives on only until the daemon ends");
      return;
    }
    guard_.dropDetached(mount);
    HelperLog::info("external unmount: " + path + " was saved from its detached volume; letting it go");
  });
  // Without a job the callback above never runs, so nothing here drops the detached mount.
  if (started == 0) {
    HelperLog::error("external unmount: no save job runs for " + path +
                     "; its content lives on only until the daemon lets go of it");
  }
}

void ExternalUnmountApproval::saveAllBeforeStop(std::chrono::steady_clock::time_point deadline) {
  for (const auto& held : guard_.guardedMounts()) {
    // The decision itself starts the save job, through `deferred_`, which passes it on at once
    // when nothing is held. The answer is used here just for the log.
    switch (decision_->decide(held)) {
      case ExternalUnmountDecision::Answer::approve: break;
      case ExternalUnmountDecision::Answer::save:
        HelperLog::info("stopping: saving " + held.path + " before the daemon ends");
        break;
      case ExternalUnmountDecision::Answer::keep:
        // The decision said why just before; nothing saves it, the daemon only lets go of it.
        HelperLog::error("stopping: nothing saves " + held.path +
                         " before the daemon ends; it stays mounted with its content in memory");
        break;
    }
  }
  // One deadline covers all jobs together. The wait is on `spawner_`, which knows the running
  // jobs; `deferred_` knows just those held back.
  if (!spawner_->waitForAll(deadline)) HelperLog::error("stopping: save jobs still running at the stop time-out");
  // Asked again after the wait, since volumes may have gone meanwhile. A path still mounted is
  // reported whatever its job's result, hence "may be unsaved".
  for (const auto& path : guard_.guardedPaths()) {
    if (MountPointProbe::isMountPoint(path)) HelperLog::error("stopping: " + path + " is left mounted and may be unsaved");
  }
  for (const auto& path : guard_.detachedPaths()) {
    HelperLog::error("stopping: the detached volume of " + path + " goes with the daemon and may be unsaved");
  }
}

// Matches by process id among the running jobs, so a job that has ended no longer counts.
bool ExternalUnmountApproval::isSaveJob(const Caller& caller) const { return spawner_->isRunningJob(caller.pid); }

void ExternalUnmountApproval::stop() {
  // The watch ends before the guards are released, so no hook is working on a mount whose guard is
  // let go. The destructor calls this again after an explicit stop, so both steps must allow a
  // second call.
  guard_.stopWatching();
  guard_.releaseAll();
}

}  // namespace tolvane::helper
