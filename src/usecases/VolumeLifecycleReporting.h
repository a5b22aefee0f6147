#pragma once

#include "core/model/Volume.h"
#include "core/persistence/SupportContainerCleanup.h"

namespace tolvane {

// What follows on disk after a volume was created, mounted or deleted (icon, support-container
// clean-up). Synchronous, on the main executor; never fails the caller.
class VolumeLifecycleReporting {
 public:
  virtual ~VolumeLifecycleReporting() = default;

  virtual void volumeCreated(const Volume& volume) = 0;
  virtual void volumeMounted(const Volume& volume) = 0;
  // The tmpfs is mounted at the volume's path and is being filled: what concerns the mount point
  // alone (its icon) may begin, so that it is done by the time the fill is. A `volumeMounted` for
  // the same volume follows when the fill succeeds; nothing begun here is begun again there.
  virtual void volumeMountPointReady(const Volume& volume) { (void)volume; }
  // What happened to the volume's support container; nothingToClean when it had none or the
  // clean-up failed.
  virtual SupportContainerCleanup::Outcome volumeDeleted(const Volume& volume) = 0;

 protected:
  VolumeLifecycleReporting() = default;
  VolumeLifecycleReporting(const VolumeLifecycleReporting&) = default;
  VolumeLifecycleReporting& operator=(const VolumeLifecycleReporting&) = default;
};

}  // namespace tolvane
