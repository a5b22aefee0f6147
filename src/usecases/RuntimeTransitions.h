#pragma once

#include "core/model/ChangingFiles.h"
#include "usecases/VolumeRuntimeStoring.h"
#include "util/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// The whole-record changes through which the use cases move a volume's live state: one runtime
// store update per transition. "Reset" forgets the running save's progress and the capacity
// measurement (VolumeRuntime::clearSyncProgress); fields a transition does not name stay.
namespace RuntimeTransitions {

enum class Progress { keep, reset };

// mountingFromDisk(-1); a partial save of the last unmount is forgotten (any other outcome stays).
void mounting(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress = Progress::keep);
void mounted(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress = Progress::keep);
void unmounted(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress = Progress::keep);
// unmountingToDisk(-1).
void unmounting(VolumeRuntimeStoring& store, const Uuid& volumeId, Progress progress = Progress::keep);
// unmountingToDisk(-1), reset, no last save size, no last unmount outcome.
void saveStarted(VolumeRuntimeStoring& store, const Uuid& volumeId);
// unmounted, reset, the saved byte count, outcome clean.
void saved(VolumeRuntimeStoring& store, const Uuid& volumeId, std::int64_t savedByteCount);
// unmounted, reset, outcome partialSave with the files that changed while the save read them,
// whether the folder was left behind, and why it was not even copied back; the last save size is kept.
void partiallySaved(VolumeRuntimeStoring& store, const Uuid& volumeId, const ChangingFiles& changing = {},
                    bool folderBehind = true, const std::optional<std::string>& notCopiedBack = std::nullopt);

// The app's periodic saves of a mounted volume, which never unmount it (other transitions than the
// unmount's save started and saved, despite the words). Each forgets the save's progress but keeps
// the measured usage (the content stays where it is); the last save size and the last unmount
// outcome stay.
// syncing(-1).
void periodicSaveStarted(VolumeRuntimeStoring& store, const Uuid& volumeId);
// mounted.
void periodicSaveEnded(VolumeRuntimeStoring& store, const Uuid& volumeId);
// The mount state stays as it is.
void periodicSaveProgressCleared(VolumeRuntimeStoring& store, const Uuid& volumeId);

}  // namespace RuntimeTransitions
}  // namespace tolvane
