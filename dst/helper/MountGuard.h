#pragma once

#include "helper_protocol/MountTable.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::helper {

// One volume the daemon keeps from being unmounted behind its back.
struct GuardedMount {
  std::string path;     // the mount point, as mountinfo shows it
  std::uint64_t mountId = 0;
  std::optional<std::string> uidOption;  // the tmpfs's "uid=" option
  platform::UniqueFd guard;  // the mount root, O_DIRECTORY: a plain outside umount fails "target is busy"
  platform::UniqueFd clone;  // an open_tree clone: keeps the content and can be put back on the path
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
    // True to refuse: the mount is put back. Runs on the watch thread, one mount at a time.
    std::function<bool(const GuardedMount& detached)> decide;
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

  // Guards the mount whose root is at `path` when it is a tmpfs with our source; true when it is
  // guarded now (also when it already was).
  bool guard(const std::string& path);
  // Closes guard and clone of the mount with that id before the daemon unmounts it itself.
  void release(std::uint64_t mountId);
  // Guards every tmpfs of ours in the mount table (the daemon's start), or those below `under`.
  void rebuildFromMountTable(const std::optional<std::string>& under = std::nullopt);
  // Closes every guard and clone (the daemon's end).
  void releaseAll();
  [[nodiscard]] std::vector<std::string> guardedPaths() const;

  // Starts the watch thread; `stop` ends it.
  void startWatching(Hooks hooks);
  void stopWatching();

  // Puts a detached mount's clone back on its path; true on success (the clone is then used up).
  static bool reattach(GuardedMount& detached);

  // Lets go of a refused mount that could not be put back (its content is saved elsewhere now):
  // closing its clone and guard frees the detached tmpfs. False when none has that id. Thread-safe.
  bool dropDetached(std::uint64_t mountId);
  // The paths of the refused mounts kept detached.
  [[nodiscard]] std::vector<std::string> detachedPaths() const;

 private:
  std::vector<GuardedMount> takeVanished();
  void watch();

  mutable std::mutex mutex_;
  std::vector<GuardedMount> mounts_;
  // Refused unmounts that could not be put back: the content lives on in the clone (and the guard)
  // until it is saved from there or the daemon ends. Shared with the watch thread's hooks, which
  // may still use one that a save job's end drops meanwhile.
  std::vector<std::shared_ptr<GuardedMount>> notPutBack_;
  Hooks hooks_;
  platform::UniqueFd wake_;
  std::thread watcher_;
};

}  // namespace tolvane::helper
