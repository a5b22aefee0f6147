#include "helper/MountGuard.h"

#include "helper/CallerFileAccess.h"
#include "helper/ConsoleUser.h"
#include "helper/FolderWalk.h"
#include "helper/HelperLog.h"
#include "helper/UserspaceMountOptions.h"
#include "platform/NoSymlinkOpen.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "helper_protocol/TmpfsCommand.h"

#include <linux/openat2.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <system_error>

namespace tolvane::helper {
namespace {

bool isOurs(const MountEntry& entry) {
  return entry.fileSystemType == "tmpfs" && entry.source == TmpfsCommand::volumeSource;
}

std::string errorText() { return std::strerror(errno); }

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the kernel sees a held folder now (" (deleted)" appended once it is removed).
std::optional<std::string> currentPath(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The folder a mount at `name` in `parent` covers: in a clone of the parent's mount without the
// mounts below it, the name shows that folder itself.
std::optional<FolderIdentity> coveredFolder(int parent, const std::string& name) {
  platform::UniqueFd view(::open_tree(parent, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!view) return std::nullopt;
  struct stat st {};
  if (::fstatat(view.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

// A volume gone from its path leaves no options behind for whatever is mounted there next.
void forgetUserspaceOptions(const std::string& path) {
  if (auto error = UserspaceMountOptions::forget(path)) HelperLog::error(*error);
}

std::optional<std::uint64_t> mountRootId(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
    return std::nullopt;
  }
  return sx.stx_mnt_id;
}

}  // namespace

std::string GuardedMount::name() const { return lastComponent(path); }

std::optional<uid_t> GuardedMount::owner() const {
  if (!uidOption) return std::nullopt;
  const auto uid = parseUnsigned32(*uidOption);
  if (!uid) return std::nullopt;
  return static_cast<uid_t>(*uid);
}

MountGuard::~MountGuard() {
  stopWatching();
  releaseAll();
}

bool MountGuard::guard(platform::UniqueFd root, platform::UniqueFd parent, const std::string& path,
                       std::optional<FolderIdentity> expectedMountPoint) {
  if (!root) return false;
  const auto id = mountRootId(root.get());
  if (!id) {
    HelperLog::error("guard: " + path + " is not the root of a mount");
    return false;
  }
  const auto entry = MountTable::entryWithId(*id);
  if (!entry || !isOurs(*entry)) return false;
  if (isGuarded(entry->mountId)) return true;
  const std::string name = lastComponent(entry->mountPoint);
  std::optional<FolderIdentity> covered;
  if (parent) covered = coveredFolder(parent.get(), name);
  if (expectedMountPoint && covered != expectedMountPoint) {
    HelperLog::error("guard: the mount at " + entry->mountPoint + " does not cover the folder it was mounted on");
    return false;
  }
  platform::UniqueFd clone(::open_tree(root.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!clone) HelperLog::error("guard: cannot clone the mount at " + entry->mountPoint + ": " + errorText());
  GuardedMount mount{entry->mountPoint, entry->mountId, entry->superOption("uid"), std::move(root), std::move(clone),
                     std::move(parent), covered};
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
  HelperLog::info("guarding " + entry->mountPoint);
  return true;
}

bool MountGuard::guard(const MountEntry& entry) {
  const auto uid = entry.superOption("uid") ? parseUnsigned32(*entry.superOption("uid")) : std::nullopt;
  const auto gid = entry.superOption("gid") ? parseUnsigned32(*entry.superOption("gid")) : std::nullopt;
  Caller owner;
  owner.uid = uid.value_or(0);
  owner.gid = gid.value_or(0);
  owner.groups = {owner.gid};
  platform::UniqueFd parent;
  platform::UniqueFd root;
  try {
    // The owner's own view: a folder on the way that only root could pass, or a symbolic link,
    // leaves the volume without a place to be put back.
    CallerFileAccess access(owner);
    auto walk = walkToFolder(folderOf(entry.mountPoint), false, false);
    if (!walk.failure) {
      root.reset(openNoSymlinks(walk.folder.get(), lastComponent(entry.mountPoint).c_str(), O_PATH | O_DIRECTORY));
      if (root) parent = std::move(walk.folder);
    }
  } catch (const std::system_error& error) {
    HelperLog::error("guard: cannot reach " + entry.mountPoint + " as its owner: " + error.what());
  }
  if (!root) {
    auto walk = walkToFolder(entry.mountPoint, false, false);
    root = std::move(walk.folder);
  }
  if (!root) {
    HelperLog::error("guard: cannot open " + entry.mountPoint);
    return false;
  }
  if (mountRootId(root.get()) != entry.mountId) return false;
  return guard(std::move(root), std::move(parent), entry.mountPoint);
}

bool MountGuard::isGuarded(std::uint64_t mountId) const {
  std::lock_guard lock(mutex_);
  return std::any_of(mounts_.begin(), mounts_.end(), [&](const auto& mount) { return mount.mountId == mountId; });
}

void MountGuard::release(std::uint64_t mountId) {
  std::lock_guard lock(mutex_);
  std::erase_if(mounts_, [&](const GuardedMount& mount) { return mount.mountId == mountId; });
}

void MountGuard::rebuildFromMountTable(const std::optional<std::string>& under) {
  for (const auto& entry : MountTable::current()) {
    if (!isOurs(entry)) continue;
    if (under && entry.mountPoint.rfind(*under + "/", 0) != 0) continue;
    guard(entry);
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

std::optional<std::optional<std::string>> MountGuard::uidOptionAt(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount.path == path) return mount.uidOption;
  }
  return std::nullopt;
}

bool MountGuard::reattach(GuardedMount& detached) {
  if (!detached.clone) return false;
  const std::string cannot = "guard: cannot put " + detached.path + " back: ";
  if (!detached.parent || !detached.mountPoint) {
    HelperLog::error(cannot + "the folder it was mounted in is not held");
    return false;
  }
  // Acting only on what was held since the mount: a folder moved aside (and whatever was put in
  // its place) or removed takes nothing back.
  if (currentPath(detached.parent.get()) != folderOf(detached.path)) {
    HelperLog::error(cannot + std::strerror(ENOENT) + " (its folder is no longer at that path)");
    return false;
  }
  platform::UniqueFd target(openNoSymlinks(detached.parent.get(), detached.name().c_str(),
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_XDEV));
  if (!target) {
    HelperLog::error(cannot + errorText());
    return false;
  }
  struct stat st {};
  if (::fstat(target.get(), &st) != 0 || FolderIdentity{st.st_dev, st.st_ino} != *detached.mountPoint ||
      !detached.owner() || st.st_uid != *detached.owner()) {
    HelperLog::error(cannot + "the folder at its path is not the one it was mounted on");
    return false;
  }
  if (::move_mount(detached.clone.get(), "", target.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) !=
      0) {
    HelperLog::error(cannot + errorText());
    return false;
  }
  return true;
}

void MountGuard::guardPutBack(GuardedMount& putBack) {
  // The former clone is the mount on the path now: it is the new guard, and a clone of it the new
  // way back.
  GuardedMount mount;
  mount.path = putBack.path;
  mount.uidOption = putBack.uidOption;
  mount.guard = std::move(putBack.clone);
  mount.parent = std::move(putBack.parent);
  mount.mountPoint = putBack.mountPoint;
  const auto id = mountRootId(mount.guard.get());
  if (!id) {
    HelperLog::error("guard: " + mount.path + " was put back but cannot be guarded again");
    return;
  }
  mount.mountId = *id;
  mount.clone.reset(::open_tree(mount.guard.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!mount.clone) HelperLog::error("guard: cannot clone the mount at " + mount.path + ": " + errorText());
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
  HelperLog::info("guarding " + putBack.path);
}

bool MountGuard::dropDetached(std::uint64_t mountId) {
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
    vanished.push_back(std::move(*it));
    it = mounts_.erase(it);
  }
  return vanished;
}

void MountGuard::startWatching(Hooks hooks) {
  if (watch_.isRunning()) return;
  hooks_ = std::move(hooks);
  try {
    watch_.start({.changed = [this] { handleVanished(); },
                  .failed = [](platform::MountTableWatch::Step step, std::error_code error) {
                    HelperLog::error(step == platform::MountTableWatch::Step::openTable
                                         ? "guard: cannot watch /proc/self/mountinfo: " + error.message()
                                         : "guard: poll on mountinfo failed: " + error.message());
                  }});
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "guard: cannot create the watcher's wake-up");
  }
}

void MountGuard::stopWatching() { watch_.stop(); }

void MountGuard::handleVanished() {
  for (auto& vanished : takeVanished()) {
    const auto detached = std::make_shared<GuardedMount>(std::move(vanished));
    HelperLog::info("guard: " + detached->path + " was unmounted from outside");
    const bool dissent = hooks_.decide && hooks_.decide(*detached);
    if (!dissent) {
      forgetUserspaceOptions(detached->path);
      continue;
    }
    HelperLog::info("dissenting from the unmount of " + detached->path + ": " + std::string(kDissentText));
    const bool back = hooks_.reattach ? hooks_.reattach(*detached) : reattach(*detached);
    if (back) {
      guardPutBack(*detached);
    } else {
      forgetUserspaceOptions(detached->path);
      if (detached->clone || detached->guard) {
        std::lock_guard lock(mutex_);
        notPutBack_.push_back(detached);
      }
    }
    if (hooks_.afterDissent) hooks_.afterDissent(*detached, back);
  }
}

}  // namespace tolvane::helper
