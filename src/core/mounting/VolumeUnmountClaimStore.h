#pragma once

#include "core/model/ClaimRole.h"
#include "core/model/ClaimState.h"
#include "observability/Log.h"
#include "util/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// Lets exactly one process (app, tool or the helper's save job) save and unmount or delete a volume
// at a time: an exclusive, non-blocking flock on <data directory>/locks/<lower-case uuid>.lock,
// whose content names the holder and, when the claim says, its operation ("cli 4242 mount\n"), so a
// process turned away can say what holds the volume. Claims are counted within one store. Every file
// failure becomes a result: a lock file that cannot be opened reads as held by an unknown holder,
// so callers refuse rather than proceed without a lock. Closing a descriptor drops its lock, so a
// crashed holder frees its volumes; destroying the store releases its claims the same way.
class VolumeUnmountClaimStore : LoggerInjectable<VolumeUnmountClaimStore> {
 public:
  static constexpr std::string_view kLogTag = "VolumeUnmountClaimStore";

  // Touches nothing on disk.
  VolumeUnmountClaimStore(std::string rootDirectory, ClaimRole role);
  VolumeUnmountClaimStore(const VolumeUnmountClaimStore&) = delete;
  VolumeUnmountClaimStore& operator=(const VolumeUnmountClaimStore&) = delete;
  ~VolumeUnmountClaimStore();

  [[nodiscard]] static std::string locksDirectory(const std::string& rootDirectory);
  [[nodiscard]] std::string lockFilePath(const Uuid& volumeId) const;

  // `operation`: one lower-case word naming what the claim is for ("mount", "unmount", "delete");
  // anything else is left out of the lock file.
  [[nodiscard]] ClaimOutcome claim(const Uuid& volumeId, std::string_view operation = {});
  void release(const Uuid& volumeId);
  [[nodiscard]] ClaimState state(const Uuid& volumeId) const;
  // Removes a leftover lock file nobody holds; never one that another process replaced meanwhile.
  void discardIfUnheld(const Uuid& volumeId) const;

  [[nodiscard]] const std::string& rootDirectory() const { return rootDirectory_; }
  [[nodiscard]] ClaimRole role() const { return role_; }

  // The holder named by a lock file's content; none when it names nobody readable.
  [[nodiscard]] static std::optional<ClaimHolder> parseHolder(std::string_view content);

  // Test seam: runs in `claim` between opening the lock file and locking it, where another
  // process's `discardIfUnheld` can remove the file.
  void setBetweenOpenAndLockForTesting(std::function<void()> hook) { betweenOpenAndLock_ = std::move(hook); }

 private:
  struct HeldClaim {
    int fd = -1;
    int count = 0;
  };

  std::string rootDirectory_;
  ClaimRole role_;
  mutable std::mutex mutex_;
  std::map<Uuid, HeldClaim> held_;
  std::function<void()> betweenOpenAndLock_;
};

}  // namespace tolvane
