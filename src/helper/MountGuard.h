#pragma once

#include "helper/HeldMount.h"
#include "platform/MountTable.h"
#include "platform/MountTableWatch.h"
#include "util/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::helper {

// The device and inode of a folder, and whom it belonged to: an inode number freed by a removed
// folder may come back for a folder of someone else.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// Tells one mount from every other for the daemon's whole life. The ids of /proc/self/mountinfo
// are handed to the next mount as soon as a mount is freed; since Linux 6.8 every mount also has
// a 64-bit id that is never reused (statx STATX_MNT_ID_UNIQUE), and whether it is still in the
// table is asked by that id (statmount). Without it, the reusable id together with the device of
// the mount's file system stands in: no other file system gets that device while a descriptor of
// ours keeps this one alive.
struct MountKey {
  std::uint64_t mountId = 0;               // mountinfo's id
  std::optional<std::uint64_t> uniqueId;   // never reused; none where the kernel lacks it
  std::uint64_t device = 0;                // st_dev of the mount's file system

  // The mount `fd` lies on; none when it cannot be examined.
  [[nodiscard]] static std::optional<MountKey> of(int fd);
  // Whether this mount is still in the daemon's mount table (`table` is that table, read once
  // for all the mounts asked about).
  [[nodiscard]] bool isAttached(const std::vector<MountEntry>& table) const;
  [[nodiscard]] bool sameMount(const MountKey& other) const;
};

// One volume the daemon keeps from being unmounted behind its back.
struct GuardedMount {
  std::string path;     // the mount point, as it was when the volume was mounted
  std::optional<uid_t> requester;  // whose mount request made it; none when found in the table at start
  MountKey key;
  std::optional<std::string> uidOption;  // the tmpfs's "uid=" option
  platform::UniqueFd guard;  // the mount root: a plain outside umount fails "target is busy"
  platform::UniqueFd clone;  // an open_tree clone: keeps the content and can be put back
  // Where it goes back: the folder holding the mount point, held since the mount (O_PATH, reached
  // as the owner without symbolic links; none when it could not be reached so), the mount point's
  // name in it and the identity of the folder the volume covers.
  platform::UniqueFd parent;
  std::optional<FolderIdentity> mountPoint;

  [[nodiscard]] std::string name() const;
  [[nodiscard]] HeldMount held() const { return {path, requester}; }
};

// Linux has no unmount-approval callback, so the refusal is built from the kernel's own rules:
// per tmpfs of ours the daemon holds a close-on-exec descriptor on the mount root (a plain umount
// then fails "target is busy") and a detached clone of the mount (OPEN_TREE_CLONE). A lazy
// umount still succeeds; it is noticed at once through POLLPRI on /proc/self/mountinfo, and
// `decide` is asked about the mount that left. When it dissents, the clone is moved back onto the
// path (`move_mount`) and the mount is guarded again before `afterDissent` runs. One that cannot be
// put back is kept detached (clone and guard still reach its content) until `dropDetached`.
class MountGuard {
 public:
  struct Hooks {
    // The refusal's text for the journal (ExternalUnmountDissent.h), none to let the unmount go;
    // refused, the mount is put back. Runs on the watch thread, one mount at a time.
    std::function<std::optional<std::string_view>(const GuardedMount& detached)> decide;
    // After a refusal; `reattached` tells whether the volume is back on its path. When it is not,
    // the mount is already kept detached, so `dropDetached` may be called from here on.
    std::function<void(const GuardedMount& detached, bool reattached)> afterDissent;
    // Puts a refused mount back; `MountGuard::reattach` when empty (a test instance may fail it).
    std::function<bool(GuardedMount& detached)> reattach;
  };

  MountGuard() = default;
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  // Guards the tmpfs of ours whose root `root` is, mounted at `path` on a folder in `parent` (held
  // since before the mount) at the request of `requester`. With `expectedMountPoint`, only when it
  // covers that very folder. True when it is guarded now (also when it already was).
  bool guard(platform::UniqueFd root, platform::UniqueFd parent, const std::string& path,
             std::optional<uid_t> requester, std::optional<FolderIdentity> expectedMountPoint = std::nullopt);
  // Guards a mount of the table (the daemon's start): its folder is reached as the mount's owner,
  // without symbolic links, within the look-up deadline.
  bool guard(const MountEntry& entry);
  // Closes guard and clone of that mount before the daemon unmounts it itself; returns whose request
  // made it (none when that is unknown or the mount was not guarded), for guarding it again.
  std::optional<uid_t> release(const MountKey& mount);
  [[nodiscard]] bool isGuarded(const MountKey& mount) const;
  // Guards every tmpfs of ours in the mount table (the daemon's start), or those below `under`.
  void rebuildFromMountTable(const std::optional<std::string>& under = std::nullopt);
  // Closes every guard and clone (the daemon's end).
  void releaseAll();
  [[nodiscard]] std::vector<std::string> guardedPaths() const;
  [[nodiscard]] std::vector<HeldMount> guardedMounts() const;
  // The "uid=" option of the guarded mount at `path`; none when none is guarded there.
  [[nodiscard]] std::optional<std::optional<std::string>> uidOptionAt(const std::string& path) const;

  // Starts watching the mount table on a thread of its own; `stopWatching` ends it.
  void startWatching(Hooks hooks);
  void stopWatching();

  // Puts a detached mount's clone back on the folder it covered, by descriptor: only when the held
  // parent is still at the path it had, and the folder under the mount point's name is the one
  // recorded, still with the owner it had. True on success (the clone is then the mount on the path).
  static bool reattach(GuardedMount& detached);

  // Lets go of a refused mount that could not be put back (its content is saved elsewhere now):
  // closing its clone and guard frees the detached tmpfs. False when none is that mount. Thread-safe.
  bool dropDetached(const MountKey& mount);
  // The paths of the refused mounts kept detached.
  [[nodiscard]] std::vector<std::string> detachedPaths() const;

 private:
  std::vector<GuardedMount> takeVanished();
  // Guards a mount put back on its path through its former clone.
  void guardPutBack(GuardedMount& putBack);
  // Offers each guarded mount that has left the table to the hooks (on the watch thread).
  void handleVanished();

  mutable std::mutex mutex_;
  std::vector<GuardedMount> mounts_;
  // Refused unmounts that could not be put back: the content lives on in the clone (and the guard)
  // until it is saved from there or the daemon ends. Shared with the watch thread's hooks, which
  // may still use one that a save job's end drops meanwhile.
  std::vector<std::shared_ptr<GuardedMount>> notPutBack_;
  Hooks hooks_;
  platform::MountTableWatch watch_;
};

}  // namespace tolvane::helper
