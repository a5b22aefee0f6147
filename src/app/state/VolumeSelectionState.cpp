/*
 * Resolves the selected id against a list the caller passes in.
 */
#include "app/state/VolumeSelectionState.h"

#include <algorithm>

namespace tolvane::app {

const Volume* VolumeSelectionState::selectedVolume(const std::vector<Volume>& volumes) const {
  const auto& selected = selectedID.get();
  if (!selected) return nullptr;
  const auto found =
      std::find_if(volumes.begin(), volumes.end(), [&](const Volume& volume) { return volume.id() == *selected; });
  // Points into the caller's vector, so it is valid only until that vector reallocates or is
  // destroyed.
  return found == volumes.end() ? nullptr : &*found;
}

}  // namespace tolvane::app
