#pragma once

#include "core/model/ChangingFiles.h"
#include "core/model/MountState.h"
#include "core/model/SaveSyncStage.h"
#include "core/model/UnmountOutcome.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// The live, unpersisted state of one volume. A default-constructed record is the fresh one the
// runtime store gives for a volume it has never seen.
struct VolumeRuntime {
  MountState mountState = MountState::unmounted();
  std::int64_t syncProgressBytes = 0;
  // 0 to 1, when known.
  std::optional<double> syncOverallFraction;
  std::optional<SaveSyncStage> syncStage;
  std::optional<std::int64_t> lastSaveByteCount;
  std::optional<UnmountOutcome> lastUnmountOutcome;
  std::int64_t capacityUsedBytes = 0;
  bool isCapacityUsedBytesComputed = false;
  // For a partial save: the files that changed while it read them, and whether the copy back into
  // the folder failed (the folder still has its previous content).
  ChangingFiles lastSaveChangingFiles;
  bool lastSaveFolderBehind = false;
  // Why the saved content was not even copied back, and where it is (root's volume over a folder
  // another user can change); shown instead of the promise of the next mount.
  std::optional<std::string> lastSaveNotCopiedBack;

  // Forgets how the last unmount ended, and what a partial save of it named (a save starts a new
  // outcome).
  void clearLastUnmount() {
    lastUnmountOutcome.reset();
    lastSaveChangingFiles = {};
    lastSaveFolderBehind = false;
    lastSaveNotCopiedBack.reset();
  }
  // Forgets a partial save of the last unmount, which the app says until the volume is mounted
  // again; any other outcome stays.
  void clearPartialSave() {
    if (lastUnmountOutcome == UnmountOutcome::partialSave) clearLastUnmount();
  }

  // Forgets the running save's progress and the capacity measurement; keeps the mount state and
  // what the last save and unmount reported.
  void clearSyncProgress() {
    syncProgressBytes = 0;
    syncOverallFraction.reset();
    syncStage.reset();
    capacityUsedBytes = 0;
    isCapacityUsedBytesComputed = false;
  }

  // Field by field; fractions compare as numbers, so a NaN fraction equals nothing.
  bool operator==(const VolumeRuntime&) const = default;
};

}  // namespace tolvane
