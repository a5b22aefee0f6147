/*
 * Read-modify-write of the volume list on top of load and save, with the merge expressed as one
 * such transform of the stored list.
 */
#include "core/persistence/VolumeRepository.h"

#include "core/persistence/VolumeListMerge.h"

namespace tolvane {

void VolumeRepository::withLockedVolumeList(const std::function<void(const Volumes&)>& body) { body(load()); }

VolumeRepository::Volumes VolumeRepository::updateVolumes(const Transform& transform) {
  Volumes volumes = load();
  const Volumes loaded = volumes;
  transform(volumes);
  // Compared with the copy taken before the transform, so an edit that changes nothing causes no
  // write.
  if (volumes != loaded) save(volumes);
  return volumes;
}

VolumeRepository::Volumes VolumeRepository::mergeAndSave(const Volumes& base, const Volumes& ours) {
  return updateVolumes([&](Volumes& theirs) { theirs = VolumeListMerge::merge(base, ours, theirs); });
}

}  // namespace tolvane
