#pragma once

#include "core/model/Volume.h"

namespace tolvane {

// How the layers above mount and unmount volumes: through the helper daemon, through sudo, or
// whichever of the two answers (AutoVolumeBackend). Every operation blocks until the privileged
// side is done and throws on failure (HelperError, PrivilegeError, or what the process runner
// throws); the async layer moves calls off the main thread.
class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;

  // Mounts the tmpfs of a newly created volume at its mount path.
  virtual void create(const Volume& volume) = 0;
  // Takes the volume's tmpfs down.
  virtual void unmount(const Volume& volume) = 0;
  // Mounts the tmpfs of an existing volume again. The real backends do exactly what `create` does.
  virtual void remount(const Volume& volume) = 0;
  // Whether the privileged side can read a root-only location.
  [[nodiscard]] virtual bool probeFullDiskAccess() = 0;

 protected:
  VolumeBackend() = default;
  VolumeBackend(const VolumeBackend&) = default;
  VolumeBackend& operator=(const VolumeBackend&) = default;
};

}  // namespace tolvane
