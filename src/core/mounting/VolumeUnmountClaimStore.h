#pragma once

#include "core/model/ClaimRole.h"
#include "util/Uuid.h"
#include "observability/Log.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// Who holds a volume's claim, as read from its lock file. No role when the line names none we know.
struct ClaimHolder {
  ClaimHolder() = default;
  ClaimHolder(std::optional<ClaimRole> role, std::int32_t pid, std::optional<std::string> operation = std::nullopt)
      : role(role), pid(pid), operation(std::move(operation)) {}

  std::optional<ClaimRole> role;
  std::int32_t pid = 0;
  // What the holder is doing with the volume ("mount", "unmount", "delete"), when its line says.
  std::optional<std::string> operation;

  // "cli pid 4242", or "unknown pid 0" for a holder that could not be read.
  [[nodiscard]] std::string description() const;
  friend bool operator==(const ClaimHolder&, const ClaimHolder&) = default;
};

struct ClaimOutcome {
  enum class Case { heldByOther, acquired, alreadyHeldBySelf };
  Case kind = Case::acquired;
  ClaimHolder holder;  // only for heldByOther

  [[nodiscard]] static ClaimOutcome heldByOther(ClaimHolder holder) { return {Case::heldByOther, holder}; }
  [[nodiscard]] static ClaimOutcome acquired() { return {Case::acquired, {}}; }
  [[nodiscard]] static ClaimOutcome alreadyHeldBySelf() { return {Case::alreadyHeldBySelf, {}}; }
  friend bool operator==(const ClaimOutcome& a, const ClaimOutcome& b) {
    return a.kind == b.kind && (a.kind != Case::heldByOther || a.holder == b.holder);
  }
};

struct ClaimState {
  enum class Case { heldByOther, free, heldBySelf };
  Case kind = Case::free;
  ClaimHolder holder;  // only for heldByOther

  [[nodiscard]] static ClaimState heldByOther(ClaimHolder holder) { return {Case::heldByOther, holder}; }
  [[nodiscard]] static ClaimState free() { return {Case::free, {}}; }
  [[nodiscard]] static ClaimState heldBySelf() { return {Case::heldBySelf, {}}; }
  friend bool operator==(const ClaimState& a, const ClaimState& b) {
    return a.kind == b.kind && (a.kind != Case::heldByOther || a.holder == b.holder);
  }
};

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
