/*
 * Turns each step of a volume's mounting, saving and unmounting into one store update, whose
 * callback edits the whole record. Plain state changes share moveTo, while transitions that also
 * touch the last unmount's results write their own callback, so all their fields change in the
 * same update. Periodic saves go through a separate progress clear, because the volume stays
 * mounted and its usage figure must survive.
 */
#include "usecases/RuntimeTransitions.h"

namespace tolvane::RuntimeTransitions {

namespace {

void moveTo(VolumeRuntimeStoring& store, const Uuid& volumeId, MountState state, Progress progress) {
  store.update(volumeId, [state, progress](VolumeRuntime& runtime) {
    runtime.mountState = state;
    // With keep, progress and measured usage stay as they were; the last unmount's results are
    // untouched either way.
    if (progress == Progress::reset) runtime.clearSyncProgress();
  });
}

// A periodic save leaves the volume mounted and its content where it was: the usage measured
// before it still holds, so it stays until the next measurement replaces it.
void clearSaveProgressKeepingUsage(VolumeRuntime& runtime) {
  // Both values are copied first because clearSyncProgress forgets them. A measured 500 bytes is
  // thus 500 and still marked as measured afterwards; restoring the number without the flag would
  // lose that mark.
  const std::int64_t used = runtime.capacityUsedBytes;
  const bool measured = runtime.isCapacityUsedBytesComputed;
  runtime.clearSyncProgress();
  runtime.capacityUsedBytes = used;
  runtime.isCapacityUsedBytesComputed = measured;
}

}  // namespace

void mounting(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress) {
  store.update(volumeId, [progress](VolumeRuntime& runtime) {
    runtime.mountState = MountState::mountingFromDisk(-1);
    if (progress == Progress::reset) runtime.clearSyncProgress();
    // A partial save of the last unmount stops being the volume's news once it mounts again.
    runtime.clearPartialSave();
  });
}

void mounted(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress) {
  moveTo(store, volumeId, MountState::mounted(), progress);
}

void unmounted(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress) {
  moveTo(store, volumeId, MountState::unmounted(), progress);
}

void unmounting(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress) {
  moveTo(store, volumeId, MountState::unmountingToDisk(-1), progress);
}

void saveStarted(VolumeRuntimeStoring& store, const Uuid& volumeId) {
  store.update(volumeId, [](VolumeRuntime& runtime) {
    runtime.mountState = MountState::unmountingToDisk(-1);
    runtime.clearSyncProgress();
    // The previous unmount's results go at the start, so a save that reaches neither saved nor
    // partiallySaved does not leave old figures looking like its own.
    runtime.lastSaveByteCount.reset();
    runtime.clearLastUnmount();
  });
}

void saved(VolumeRuntimeStoring& store, const Uuid& volumeId, std::int64_t savedByteCount) {
  store.update(volumeId, [savedByteCount](VolumeRuntime& runtime) {
    runtime.mountState = MountState::unmounted();
    runtime.clearSyncProgress();
    runtime.lastSaveByteCount = savedByteCount;
    runtime.lastUnmountOutcome = UnmountOutcome::clean;
  });
}

void partiallySaved(VolumeRuntimeStoring& store, const Uuid& volumeId, const ChangingFiles& changing,
                    bool folderBehind, const std::optional<std::string>& notCopiedBack) {
  // Two arguments are captured by reference, so the store must run this callback before update
  // returns; a store that queued it would read dead references.
  store.update(volumeId, [&changing, folderBehind, &notCopiedBack](VolumeRuntime& runtime) {
    runtime.mountState = MountState::unmounted();
    runtime.clearSyncProgress();
    runtime.lastUnmountOutcome = UnmountOutcome::partialSave;
    runtime.lastSaveChangingFiles = changing;
    runtime.lastSaveFolderBehind = folderBehind;
    runtime.lastSaveNotCopiedBack = notCopiedBack;
  });
}

void periodicSaveStarted(VolumeRuntimeStoring& store, const Uuid& volumeId) {
  store.update(volumeId, [](VolumeRuntime& runtime) {
    runtime.mountState = MountState::syncing(-1);
    clearSaveProgressKeepingUsage(runtime);
  });
}

void periodicSaveEnded(VolumeRuntimeStoring& store, const Uuid& volumeId) {
  store.update(volumeId, [](VolumeRuntime& runtime) {
    // No result is passed in, so the record looks the same whether the save succeeded or failed.
    runtime.mountState = MountState::mounted();
    clearSaveProgressKeepingUsage(runtime);
  });
}

void periodicSaveProgressCleared(VolumeRuntimeStoring& store, const Uuid& volumeId) {
  // Setting a mount state here would overwrite whichever one another transition had put in place.
  store.update(volumeId, [](VolumeRuntime& runtime) { clearSaveProgressKeepingUsage(runtime); });
}

}  // namespace tolvane::RuntimeTransitions
