#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "usecases/DeleteVolumeOutcome.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "util/Uuid.h"

#include <memory>

namespace tolvane::frontend {

// The four operations on whole volumes, as a front end holds them: FrontEnd's own (operations()),
// or a test's over use cases it built itself. None throws: a failure is reported once through the
// front end's error reporter and the result says how far the operation got. Call inside a task on
// the main executor.
class VolumeOperations {
 public:
  virtual ~VolumeOperations() = default;

  // Registers a new volume for its folder and mounts it; the store holds it when this succeeded.
  [[nodiscard]] virtual async::Task<void> create(Volume volume) const = 0;
  // True when the volume was mounted (or found mounted). `silentErrors`: a launch mount, whose
  // failures are recorded but not shown.
  [[nodiscard]] virtual async::Task<bool> mount(Volume volume, bool silentErrors) const = 0;
  // Saves (unless `skipSave` or saving is off), unmounts and copies the saved content back.
  [[nodiscard]] virtual async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool skipSave) const = 0;
  // The same without the busy-volume question, failures reported silently (a quit).
  [[nodiscard]] virtual async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeId) const = 0;
  // Forgets the volume, keeping its saved content in the folder.
  [[nodiscard]] virtual async::Task<DeleteVolumeOutcome> deleteKeepingContent(Volume volume) const = 0;
  // Forgets the volume and throws its folder away.
  [[nodiscard]] virtual async::Task<DeleteVolumeOutcome> deleteWithFolder(Volume volume) const = 0;

 protected:
  VolumeOperations() = default;
  VolumeOperations(const VolumeOperations&) = default;
  VolumeOperations& operator=(const VolumeOperations&) = default;
};

// What follows on disk once a volume is mounted again outside the four operations (the detail
// screen's apply remounts it): its icon. Synchronous, on the main executor; never fails the caller.
class VolumeMountedReporting {
 public:
  virtual ~VolumeMountedReporting() = default;
  virtual void volumeMounted(const Volume& volume) = 0;

 protected:
  VolumeMountedReporting() = default;
  VolumeMountedReporting(const VolumeMountedReporting&) = default;
  VolumeMountedReporting& operator=(const VolumeMountedReporting&) = default;
};

}  // namespace tolvane::frontend
