/*
 * Builds the row phases that carry values. Each factory here starts from the private constructor,
 * which sets the kind alone, and then fills in only the fields of its own case. The other fields
 * keep their defaults, so two phases of one kind are equal exactly when the values passed in are.
 */
#include "app/state/UnmountVolumeRow.h"

namespace tolvane::app {

UnmountVolumeRowPhase UnmountVolumeRowPhase::savingSnapshotToStorage(std::optional<double> fraction, std::int64_t bytes,
                                                                     SaveSyncStage stage) {
  UnmountVolumeRowPhase phase(Kind::savingSnapshotToStorage);
  phase.fraction_ = fraction;
  phase.bytes_ = bytes;
  phase.stage_ = stage;
  return phase;
}

UnmountVolumeRowPhase UnmountVolumeRowPhase::savedToStorage(std::int64_t bytes) {
  UnmountVolumeRowPhase phase(Kind::savedToStorage);
  phase.bytes_ = bytes;
  return phase;
}

UnmountVolumeRowPhase UnmountVolumeRowPhase::failedToSave(std::string message, bool isHard) {
  UnmountVolumeRowPhase phase(Kind::failedToSave);
  phase.message_ = std::move(message);
  phase.isHard_ = isHard;
  return phase;
}

UnmountVolumeRowPhase UnmountVolumeRowPhase::beingSavedElsewhere(std::string message) {
  UnmountVolumeRowPhase phase(Kind::beingSavedElsewhere);
  phase.message_ = std::move(message);
  return phase;
}

}  // namespace tolvane::app
