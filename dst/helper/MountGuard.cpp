/*
 * Holds descriptors on our tmpfs volumes and reacts when one is unmounted anyway. guard() records
 * a mount in mounts_ by mount id; the watch thread compares those ids with the mount table, takes
 * out the missing ones and asks the hooks. A refused unmount is then undone from the clone and
 * guarded anew, or its entry is parked in notPutBack_. mutex_ covers both lists but is not held
 * while hooks run, so a hook can call dropDetached() without deadlock.
 */
#include "helper/MountGuard.h"

#include "helper/HelperLog.h"
#include "helper_protocol/TmpfsCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace tolvane::helper {
namespace {

bool isOurs(const MountEntry& entry) {
  return entry.fileSystemType == "tmpfs" && entry.source == TmpfsCommand::volumeSource;
}

std::string errorText() { return std::strerror(errno); }

}  // namespace

MountGuard::~MountGuard() {
  // The watch thread must be joined first: it could otherwise guard a mount again after the
  // release.
  stopWatching();
  releaseAll();
}

bool MountGuard::guard(const std::string& path) {
  platform::UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    HelperLog::error("guard: cannot open " + path + ": " + errorText());
    return false;
  }
  struct statx sx {};
  // The id is asked of the open descriptor, not of the path, so it belongs to the mount just
  // opened even if the path changes meanwhile.
  if (::statx(root.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) {
    HelperLog::error("guard: no mount id for " + path);
    return false;
  }
  // A directory inside a mount carries that mount's id too, so where the kernel reports the root
  // attribute, anything but the mount's root is turned down.
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) return false;
  const auto entry = MountTable::entryWithId(sx.stx_mnt_id);
  if (!entry || !isOurs(*entry)) return false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& mount : mounts_) {
      if (mount.mountId == entry->mountId) return true;
    }
  }
  platform::UniqueFd clone(::open_tree(root.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  // A missing clone is only logged: the root descriptor still guards, but reattach() will return
  // false for this mount.
  if (!clone) HelperLog::error("guard: cannot clone the mount at " + entry->mountPoint + ": " + errorText());
  GuardedMount mount{entry->mountPoint, entry->mountId, entry->superOption("uid"), std::move(root), std::move(clone)};
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
  HelperLog::info("guarding " + entry->mountPoint);
  return true;
}

void MountGuard::release(std::uint64_t mountId) {
  std::lock_guard lock(mutex_);
  std::erase_if(mounts_, [&](const GuardedMount& mount) { return mount.mountId == mountId; });
}

void MountGuard::rebuildFromMountTable(const std::optional<std::string>& under) {
  for (const auto& entry : MountTable::current()) {
    if (!isOurs(entry)) continue;
    // The added slash keeps the match to whole path components: under "/run/a", "/run/a/x" is
    // taken, while "/run/ab" and "/run/a" itself are skipped.
    if (under && entry.mountPoint.rfind(*under + "/", 0) != 0) continue;
    guard(entry.mountPoint);
  }
}

void MountGuard::releaseAll() {
  std::lock_guard lock(mutex_);
  mounts_.clear();
}

std::vector<std::string> MountGuard::guardedPaths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& mount : mounts_) paths.push_back(mount.path);
  return paths;
}

bool MountGuard::reattach(GuardedMount& detached) {
  if (!detached.clone) return false;
  if (::move_mount(detached.clone.get(), "", AT_FDCWD, detached.path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    HelperLog::error("guard: cannot put " + detached.path + " back: " + errorText());
    return false;
  }
  // The clone is the mount on the path now; its descriptor would pin it like a guard.
  detached.clone.reset();
  return true;
}

bool MountGuard::dropDetached(std::uint64_t mountId) {
  // Declared outside the locked block, so if this is the last reference, its descriptors close
  // after mutex_ is released.
  std::shared_ptr<GuardedMount> dropped;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(notPutBack_.begin(), notPutBack_.end(),
                                 [&](const auto& mount) { return mount->mountId == mountId; });
    if (it == notPutBack_.end()) return false;
    dropped = std::move(*it);
    notPutBack_.erase(it);
  }
  return true;
}

std::vector<std::string> MountGuard::detachedPaths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& mount : notPutBack_) paths.push_back(mount->path);
  return paths;
}

std::vector<GuardedMount> MountGuard::takeVanished() {
  std::set<std::uint64_t> present;
  for (const auto& entry : MountTable::current()) present.insert(entry.mountId);
  std::vector<GuardedMount> vanished;
  std::lock_guard lock(mutex_);
  for (auto it = mounts_.begin(); it != mounts_.end();) {
    if (present.contains(it->mountId)) {
      ++it;
      continue;
    }
    // The descriptors move out with the entry, so the unmounted content stays reachable while the
    // hooks decide.
    vanished.push_back(std::move(*it));
    it = mounts_.erase(it);
  }
  return vanished;
}

void MountGuard::startWatching(Hooks hooks) {
  if (watcher_.joinable()) return;
  hooks_ = std::move(hooks);
  // watch() never reads the eventfd, so a used one stays readable; a restart needs a fresh one or
  // the new thread would end at once. It is set, like hooks_, before the thread that reads it
  // exists.
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  watcher_ = std::thread([this] { watch(); });
}

void MountGuard::stopWatching() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  // The count stays in the eventfd, so a thread busy in a hook still sees it at its next poll. The
  // join waits for that hook, so no hook may call this.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  watcher_.join();
}

void MountGuard::watch() {
  platform::UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table) {
    HelperLog::error("guard: cannot watch /proc/self/mountinfo: " + errorText());
    return;
  }
  char buffer[4096];
  for (;;) {
    // The table must be read to its end before POLLPRI waits for the next change.
    ::lseek(table.get(), 0, SEEK_SET);
    while (::read(table.get(), buffer, sizeof buffer) > 0) {
    }
    for (auto& vanished : takeVanished()) {
      const auto detached = std::make_shared<GuardedMount>(std::move(vanished));
      HelperLog::info("guard: " + detached->path + " was unmounted from outside");
      // Without a decide hook the unmount stands, and dropping the entry closes its descriptors.
      const bool dissent = hooks_.decide && hooks_.decide(*detached);
      if (!dissent) continue;
      HelperLog::info(std::string("dissenting from the unmount of ") + detached->path + ": " +
                      "Tolvane is saving the volume's contents to disk.");
      const bool back = hooks_.reattach ? hooks_.reattach(*detached) : reattach(*detached);
      if (back) {
        // A mount put back from its clone has a new id and the old entry has left mounts_, so it
        // needs a new guard.
        guard(detached->path);
      } else if (detached->clone || detached->guard) {
        std::lock_guard lock(mutex_);
        notPutBack_.push_back(detached);
      }
      if (hooks_.afterDissent) hooks_.afterDissent(*detached, back);
    }
    pollfd polls[2] = {{table.get(), POLLPRI, 0}, {wake_.get(), POLLIN, 0}};
    // After EINTR both revents are still 0, so the loop just reads the table again.
    if (::poll(polls, 2, -1) < 0 && errno != EINTR) {
      HelperLog::error("guard: poll on mountinfo failed: " + errorText());
      return;
    }
    if (polls[1].revents != 0) return;
  }
}

}  // namespace tolvane::helper
