#pragma once

#include "helper_protocol/MountTable.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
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
// path (`move_mount`) and the mount is guarded again before `afterDissent` runs.
class MountGuard {
 public:
  struct Hooks {
    // True to refuse: the mount is put back. Runs on the watch thread, one mount at a time.
    std::function<bool(const GuardedMount& detached)> decide;
    // After a refusal; `reattached` tells whether the volume is back on its path.
    std::function<void(const GuardedMount& detached, bool reattached)> afterDissent;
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

 private:
  std::vector<GuardedMount> takeVanished();
  void watch();

  mutable std::mutex mutex_;
  std::vector<GuardedMount> mounts_;
  // Refused unmounts whose clone could not be put back: the content lives on in the clone until
  // the daemon ends (watch thread only).
  std::vector<GuardedMount> notPutBack_;
  Hooks hooks_;
  platform::UniqueFd wake_;
  std::thread watcher_;
};

}  // namespace tolvane::helper
