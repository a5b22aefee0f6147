/*
 * Settles where a volume is mounted: by its recorded file system where RecordedMount applies, by a
 * mount point test on its path otherwise. placeOf is the entry for callers with tests of their
 * own, and there a locator wins over the path test.
 */
#include "usecases/VolumePlace.h"

#include "core/mounting/RecordedMount.h"
#include "platform/MountPointProbe.h"

namespace tolvane::UseCaseSupport {

VolumePlace liveVolumePlace(const Volume& volume) {
  if (!RecordedMount::applies()) {
    return {MountPointProbe::isMountPoint(volume.mountPath()) ? VolumePlace::Kind::atItsPath
                                                              : VolumePlace::Kind::notMounted,
            std::nullopt};
  }
  const RecordedMount::Place place = RecordedMount::locate(volume);
  switch (place.kind) {
    case RecordedMount::Place::Kind::atItsPath: return {VolumePlace::Kind::atItsPath, std::nullopt};
    case RecordedMount::Place::Kind::elsewhere: return {VolumePlace::Kind::elsewhere, place.where};
    case RecordedMount::Place::Kind::notMounted: break;
  }
  return {};
}

VolumePlace placeOf(const VolumeLocator& locate, const MountPointTest& isMountPoint, const Volume& volume) {
  if (locate) return locate(volume);
  // With neither function set the volume counts as not mounted; calling an empty std::function
  // would throw.
  const bool mounted = isMountPoint && isMountPoint(volume.mountPath());
  return {mounted ? VolumePlace::Kind::atItsPath : VolumePlace::Kind::notMounted, std::nullopt};
}

}  // namespace tolvane::UseCaseSupport
