#pragma once

#include "core/model/Volume.h"
#include "core/persistence/SupportContainerCleanup.h"

namespace tolvane {

// What follows on disk after a volume was created, mounted or deleted (icon, FSEvents marker,
// support-container clean-up). Synchronous, on the main executor; never fails the caller.
class VolumeLifecycleReporting {
 public:
  virtual ~VolumeLifecycleReporting() = default;

  virtual void volumeCreated(const Volume& volume) = 0;
  virtual void volumeMounted(const Volume& volume) = 0;
  // What happened to the volume's support container; nothingToClean when it had none or the
  // clean-up failed.
  virtual SupportContainerCleanup::Outcome volumeDeleted(const Volume& volume) = 0;

 protected:
  VolumeLifecycleReporting() = default;
  VolumeLifecycleReporting(const VolumeLifecycleReporting&) = default;
  VolumeLifecycleReporting& operator=(const VolumeLifecycleReporting&) = default;
};

}  // namespace tolvane
