/*
 * Answers questions about a volume's folder by passing its mount path to the mount, transfer and
 * capacity probes on each call; nothing is cached, so two calls in a row may differ.
 */
#include "frontend/VolumeStatus.h"

#include "core/mounting/FilesystemCapacityProbe.h"
#include "core/sync/ContentTransfers.h"
#include "platform/MountPointProbe.h"

namespace tolvane::frontend {

bool isMountPoint(const std::string& path) { return MountPointProbe::isMountPoint(path); }

bool isMounted(const Volume& volume) { return isMountPoint(volume.mountPath()); }

bool folderHoldsNothing(const Volume& volume) { return ContentTransfers::holdsNothingToCarry(volume.mountPath()); }

std::optional<VolumeCapacity> capacity(const Volume& volume) {
  return FilesystemCapacityProbe::read(volume.mountPath());
}

}  // namespace tolvane::frontend
