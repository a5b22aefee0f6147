/*
 * Saves an edited list by merging it within one repository update.
 */
#include "frontend/VolumeRepository.h"

#include "core/persistence/VolumeListMerge.h"

namespace tolvane::frontend {

VolumeRepository::Volumes VolumeRepository::mergeAndSave(const Volumes& base, const Volumes& ours) {
  // `theirs` arrives as the stored list, and assigning to it makes the merge the list to save.
  return updateVolumes([&](Volumes& theirs) { theirs = VolumeListMerge::merge(base, ours, theirs); });
}

}  // namespace tolvane::frontend
