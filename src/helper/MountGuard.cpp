/*
 * Holds descriptors on the daemon's own tmpfs volumes and puts a volume back when it leaves the
 * mount table without having been released first. Guarding stores the mount root, a clone of the
 * mount and the parent folder in mounts_ under a MountKey. When the mount table changes,
 * handleVanished() takes out the entries whose mount is gone, asks the decide hook, and either
 * lets the volume go or moves its clone back and guards that as a new mount. mutex_ covers mounts_
 * and notPutBack_ and is not held while hooks run. The daemon must call release() before an
 * unmount of its own, or that unmount counts as an outside one.
 */
#include "helper/MountGuard.h"

#include "helper/CallerFileAccess.h"
#include "helper/ConsoleUser.h"
#include "helper/FolderWalk.h"
#include "helper/HelperLog.h"
#include "helper/LookupDeadline.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "helper_protocol/TmpfsCommand.h"
#include "platform/NoSymlinkOpen.h"
#include "platform/UserspaceMountOptions.h"

#include <linux/openat2.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace tolvane::helper {
namespace {

// The type alone is not enough, since a Linux system has other tmpfs mounts such as /run; the
// source must match as well.
bool isOurs(const MountEntry& entry) {
  return entry.fileSystemType == "tmpfs" && entry.source == TmpfsCommand::volumeSource;
}

// Reads errno, so it has to run before another call that could overwrite it.
std::string errorText() { return std::strerror(errno); }

// Splits a path together with folderOf: "/mnt/vol" gives "vol" here and "/mnt" there. A path
// ending in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/vol" gives "/", not an empty string, and a bare "vol" gives ".", so the result can always be
// opened as a folder name.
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
  // readlink cuts a long target without an error and adds no terminating zero, so a completely
  // filled buffer counts as a failure and the length comes from n.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The folder a mount at `name` in `parent` covers: in a clone of the parent's mount without the
// mounts below it, the name shows that folder itself.
std::optional<FolderIdentity> coveredFolder(int parent, const std::string& name) {
  // Without AT_RECURSIVE the clone leaves out the mounts below, which is what uncovers the folder.
  // It is attached nowhere and goes away when view closes.
  platform::UniqueFd view(::open_tree(parent, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!view) return std::nullopt;
  struct stat st {};
  if (::fstatat(view.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino, st.st_uid};
}

// A volume gone from its path leaves no options behind for whatever is mounted there next.
void forgetUserspaceOptions(const std::string& path) {
  if (auto error = platform::UserspaceMountOptions::forget(path)) HelperLog::error(*error);
}

#ifndef STATX_MNT_ID_UNIQUE
// Older system headers lack the constant. Whether the running kernel knows it is found out from
// the mask it returns.
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

// statmount(2), Linux 6.8: the same number on every architecture; its request, version 0.
constexpr long kStatmountCall = 457;
constexpr std::uint64_t kStatmountSuperBlockBasics = 0x1;
// The kernel tells the version of the request by its size: 4 + 4 + 8 + 8 = 24 bytes, with no
// padding. The fields must keep this order and width.
struct StatmountRequest {
  std::uint32_t size = sizeof(StatmountRequest);
  std::uint32_t spare = 0;
  std::uint64_t mountId = 0;
  std::uint64_t param = 0;
};

// unknown is kept apart from gone so that a query that fails for another reason is not taken for
// an unmount.
enum class Presence { attached, gone, unknown };

Presence presenceByUniqueId(std::uint64_t uniqueId) {
  StatmountRequest request;
  request.mountId = uniqueId;
  request.param = kStatmountSuperBlockBasics;
  alignas(8) char answer[4096];
  // Only success or failure matters; the answer itself is not read. Just ENOENT means the mount
  // has left, while ENOSYS from an older kernel, for instance, leaves the question open.
  if (::syscall(kStatmountCall, &request, answer, sizeof answer, 0) == 0) return Presence::attached;
  return errno == ENOENT ? Presence::gone : Presence::unknown;
}

// Gives the reusable mount id, and only for a descriptor on the root of a mount; a folder deeper
// in the volume gives none.
std::optional<std::uint64_t> mountRootId(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  // The attributes mask says whether the kernel reports this attribute at all. Where it does not,
  // the root check is passed over and the id is returned anyway.
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
    return std::nullopt;
  }
  return sx.stx_mnt_id;
}

}  // namespace

// Asks statx twice because both kinds of id come back in the same field, stx_mnt_id. The first
// answer is required, the second optional.
std::optional<MountKey> MountKey::of(int fd) {
  struct statx reusable {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &reusable) != 0 || !(reusable.stx_mask & STATX_MNT_ID)) {
    return std::nullopt;
  }
  MountKey key;
  key.mountId = reusable.stx_mnt_id;
  key.device = makedev(reusable.stx_dev_major, reusable.stx_dev_minor);
  // A kernel without the unique id leaves its bit out of the answer.
  struct statx unique {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID_UNIQUE, &unique) == 0 && (unique.stx_mask & STATX_MNT_ID_UNIQUE)) {
    key.uniqueId = unique.stx_mnt_id;
  }
  return key;
}

bool MountKey::isAttached(const std::vector<MountEntry>& table) const {
  if (uniqueId) {
    switch (presenceByUniqueId(*uniqueId)) {
      case Presence::attached: return true;
      case Presence::gone: return false;
      case Presence::unknown: break;  // no statmount here: the table decides
    }
  }
  // Both values must match: if mount 41 on device 0:50 is gone and a new mount got id 41 on device
  // 0:52, the old key does not match the new entry.
  return std::any_of(table.begin(), table.end(),
                     [&](const MountEntry& entry) { return entry.mountId == mountId && entry.device == device; });
}

bool MountKey::sameMount(const MountKey& other) const {
  // The unique ids decide only when both keys have one; otherwise the reusable id and the device
  // are compared.
  if (uniqueId && other.uniqueId) return *uniqueId == *other.uniqueId;
  return mountId == other.mountId && device == other.device;
}

std::string GuardedMount::name() const { return lastComponent(path); }

MountGuard::~MountGuard() {
  // Watching stops before the guards are closed, because the watch callback uses this object's
  // members.
  stopWatching();
  releaseAll();
}

// Takes ownership of both descriptors, so they are closed on each early return. The path argument
// serves only the first error message; the recorded path is the one in the mount table.
bool MountGuard::guard(platform::UniqueFd root, platform::UniqueFd parent, const std::string& path,
                       std::optional<uid_t> requester, std::optional<FolderIdentity> expectedMountPoint) {
  if (!root) return false;
  const auto id = mountRootId(root.get());
  const auto key = MountKey::of(root.get());
  if (!id || !key) {
    HelperLog::error("guard: " + path + " is not the root of a mount");
    return false;
  }
  // The descriptor keeps the mount, and so its id, from going meanwhile.
  const auto entry = MountTable::entryWithId(*id);
  if (!entry || !isOurs(*entry)) return false;
  // An already guarded mount keeps its first entry, with the requester recorded then; the
  // descriptors passed in now are dropped.
  if (isGuarded(*key)) return true;
  const std::string name = lastComponent(entry->mountPoint);
  std::optional<FolderIdentity> covered;
  if (parent) covered = coveredFolder(parent.get(), name);
  // Without a parent, covered stays empty, so a caller that expects a certain folder is refused
  // then too.
  if (expectedMountPoint && covered != expectedMountPoint) {
    HelperLog::error("guard: the mount at " + entry->mountPoint + " does not cover the folder it was mounted on");
    return false;
  }
  platform::UniqueFd clone(::open_tree(root.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  // A missing clone does not stop the guarding: the held root still makes a plain umount fail, but
  // reattach() has nothing to put back.
  if (!clone) HelperLog::error("guard: cannot clone the mount at " + entry->mountPoint + ": " + errorText());
  GuardedMount mount{.path = entry->mountPoint,
                     .requester = requester,
                     .key = *key,
                     .uidOption = entry->superOption("uid"),
                     .guard = std::move(root),
                     .clone = std::move(clone),
                     .parent = std::move(parent),
                     .mountPoint = covered};
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
  HelperLog::info("guarding " + entry->mountPoint);
  return true;
}

bool MountGuard::guard(const MountEntry& entry) {
  // A volume without a uid or gid option is treated as root's, through the value 0 below.
  const auto uid = entry.superOption("uid") ? parseUnsigned32(*entry.superOption("uid")) : std::nullopt;
  const auto gid = entry.superOption("gid") ? parseUnsigned32(*entry.superOption("gid")) : std::nullopt;
  Caller owner;
  owner.uid = uid.value_or(0);
  owner.gid = gid.value_or(0);
  owner.groups = {owner.gid};
  // The folders on the way belong to users and may lie on a file system that does not answer
  // (NFS, FUSE): reached on a thread of their own, under the look-up deadline, so the daemon
  // starts serving whatever they do. A volume not reached in time is not guarded.
  struct Reached {
    platform::UniqueFd root;
    platform::UniqueFd parent;
  };
  // The lookup may outlive this call when it is late, so it captures copies and not references to
  // entry.
  const std::string mountPoint = entry.mountPoint;
  auto reached = LookupDeadline::run<std::shared_ptr<Reached>>(
      [owner, mountPoint] {
        auto found = std::make_shared<Reached>();
        try {
          // The owner's own view: a folder on the way that only root could pass, or a symbolic
          // link, leaves the volume without a place to be put back.
          CallerFileAccess access(owner);
          auto walk = walkToFolder(folderOf(mountPoint), false);
          if (!walk.failure) {
            // O_PATH needs no read permission on the volume's root itself. The parent is kept only
            // when this open succeeds, so a parent never comes without a root.
            found->root.reset(openNoSymlinks(walk.folder.get(), lastComponent(mountPoint).c_str(), O_PATH | O_DIRECTORY));
            if (found->root) found->parent = std::move(walk.folder);
          }
        } catch (const std::system_error& error) {
          HelperLog::error("guard: cannot reach " + mountPoint + " as its owner: " + error.what());
        }
        // Falls back to the root alone. That is enough to guard the volume, but with no parent
        // held reattach() will refuse to put it back.
        if (!found->root) found->root = std::move(walkToFolder(mountPoint, false).folder);
        return found;
      });
  // None also comes back at once when too many earlier lookups are still late or no thread could
  // be started.
  if (!reached) {
    HelperLog::error("guard: cannot reach " + entry.mountPoint + " in time; it is not guarded");
    return false;
  }
  if (!(*reached)->root) {
    HelperLog::error("guard: cannot open " + entry.mountPoint);
    return false;
  }
  // Something else may have been mounted at the path since the table was read; only the mount this
  // entry describes is guarded. A descriptor that is not a mount root gives no id and fails here
  // too.
  if (mountRootId((*reached)->root.get()) != entry.mountId) return false;
  // Nothing tells who asked for a mount made before the daemon started.
  return guard(std::move((*reached)->root), std::move((*reached)->parent), entry.mountPoint, std::nullopt);
}

// Locks mutex_, which is not recursive, so it must not be called with the lock held.
bool MountGuard::isGuarded(const MountKey& key) const {
  std::lock_guard lock(mutex_);
  return std::any_of(mounts_.begin(), mounts_.end(), [&](const auto& mount) { return mount.key.sameMount(key); });
}

std::optional<uid_t> MountGuard::release(const MountKey& key) {
  std::optional<uid_t> requester;
  std::lock_guard lock(mutex_);
  // Once the entry is erased, takeVanished() can no longer report this mount. The requester is
  // copied out before that.
  std::erase_if(mounts_, [&](const GuardedMount& mount) {
    if (!mount.key.sameMount(key)) return false;
    requester = mount.requester;
    return true;
  });
  return requester;
}

void MountGuard::rebuildFromMountTable(const std::optional<std::string>& under) {
  for (const auto& entry : MountTable::current()) {
    if (!isOurs(entry)) continue;
    // The added slash keeps "/mnt/a" from matching "/mnt/ab"; it also leaves out a volume mounted
    // at "/mnt/a" itself.
    if (under && entry.mountPoint.rfind(*under + "/", 0) != 0) continue;
    // The result is ignored, so one volume that cannot be guarded does not keep the rest from
    // being tried.
    guard(entry);
  }
}

void MountGuard::releaseAll() {
  std::lock_guard lock(mutex_);
  // Leaves notPutBack_ alone: volumes kept detached hold on to their content until dropDetached()
  // or the end of this object.
  mounts_.clear();
}

std::vector<std::string> MountGuard::guardedPaths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& mount : mounts_) paths.push_back(mount.path);
  return paths;
}

std::vector<HeldMount> MountGuard::guardedMounts() const {
  std::lock_guard lock(mutex_);
  std::vector<HeldMount> held;
  for (const auto& mount : mounts_) held.push_back(mount.held());
  return held;
}

// The outer optional is empty when nothing is guarded at the path, the inner one when the guarded
// volume has no uid option. A volume with "uid=1000" gives "1000".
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
  // RESOLVE_NO_XDEV makes the open fail if another mount now sits on the name, so the clone is not
  // stacked on a volume mounted there since.
  platform::UniqueFd target(openNoSymlinks(detached.parent.get(), detached.name().c_str(),
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_XDEV));
  if (!target) {
    HelperLog::error(cannot + errorText());
    return false;
  }
  // Compared with the folder as it was at the mount, not with the volume's owner: root's volume
  // lists no "uid=" option, and root may mount on a folder of someone else.
  struct stat st {};
  if (::fstat(target.get(), &st) != 0 || FolderIdentity{st.st_dev, st.st_ino, st.st_uid} != *detached.mountPoint) {
    HelperLog::error(cannot + "the folder at its path is not the one it was mounted on");
    return false;
  }
  // Both ends are given as descriptors with empty paths, so no name is looked up again between the
  // identity check above and the move.
  if (::move_mount(detached.clone.get(), "", target.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) !=
      0) {
    HelperLog::error(cannot + errorText());
    return false;
  }
  return true;
}

// Empties putBack of its clone and parent; its old guard stays there and closes with it. Locks
// mutex_ itself.
void MountGuard::guardPutBack(GuardedMount& putBack) {
  // The former clone is the mount on the path now: it is the new guard, and a clone of it the new
  // way back.
  GuardedMount mount;
  mount.path = putBack.path;
  mount.requester = putBack.requester;
  mount.uidOption = putBack.uidOption;
  mount.guard = std::move(putBack.clone);
  mount.parent = std::move(putBack.parent);
  mount.mountPoint = putBack.mountPoint;
  // The clone is a mount of its own with its own id, so the key is taken afresh. Under the old key
  // the next pass would find it gone again.
  const auto key = MountKey::of(mount.guard.get());
  if (!mountRootId(mount.guard.get()) || !key) {
    HelperLog::error("guard: " + mount.path + " was put back but cannot be guarded again");
    // The volume stays mounted on its path, but from here on without a guard.
    return;
  }
  mount.key = *key;
  mount.clone.reset(::open_tree(mount.guard.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!mount.clone) HelperLog::error("guard: cannot clone the mount at " + mount.path + ": " + errorText());
  std::lock_guard lock(mutex_);
  mounts_.push_back(std::move(mount));
  HelperLog::info("guarding " + putBack.path);
}

bool MountGuard::dropDetached(const MountKey& key) {
  // Declared outside the locked block so that the last reference, and with it the descriptors,
  // goes after mutex_ is released. If the watch thread still uses the mount, it closes when that
  // thread lets go.
  std::shared_ptr<GuardedMount> dropped;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(notPutBack_.begin(), notPutBack_.end(),
                                 [&](const auto& mount) { return mount->key.sameMount(key); });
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

// Moves the departed mounts out of mounts_ under the lock, so that each is handed over once and
// the slow work on it can run unlocked.
std::vector<GuardedMount> MountGuard::takeVanished() {
  const auto table = MountTable::current();
  std::vector<GuardedMount> vanished;
  std::lock_guard lock(mutex_);
  for (auto it = mounts_.begin(); it != mounts_.end();) {
    if (it->key.isAttached(table)) {
      ++it;
      continue;
    }
    vanished.push_back(std::move(*it));
    it = mounts_.erase(it);
  }
  return vanished;
}

void MountGuard::startWatching(Hooks hooks) {
  // A second call while the watch runs changes nothing, and its hooks are dropped. hooks_ is set
  // before the start because the watch callback reads it without a lock.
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
    // With no decide hook, each outside unmount is let go.
    const auto dissent = hooks_.decide ? hooks_.decide(*detached) : std::nullopt;
    if (!dissent) {
      forgetUserspaceOptions(detached->path);
      // Leaving the iteration drops this reference to the mount, whose clone and guard close with
      // the last one.
      continue;
    }
    HelperLog::info("dissenting from the unmount of " + detached->path + ": " + std::string(*dissent));
    const bool back = hooks_.reattach ? hooks_.reattach(*detached) : reattach(*detached);
    if (back) {
      guardPutBack(*detached);
    } else {
      // The options belong to the path, which the volume no longer occupies, so they go even
      // though its content may be kept below.
      forgetUserspaceOptions(detached->path);
      // With neither descriptor there is no content left to reach, so there is nothing to keep.
      if (detached->clone || detached->guard) {
        std::lock_guard lock(mutex_);
        notPutBack_.push_back(detached);
      }
    }
    // After a successful return to the path, the clone and parent have been moved out of this
    // object; the hook can still read its path, requester and former key.
    if (hooks_.afterDissent) hooks_.afterDissent(*detached, back);
  }
}

}  // namespace tolvane::helper
