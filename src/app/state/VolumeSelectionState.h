#pragma once

#include "async/Property.h"
#include "core/model/Volume.h"
#include "usecases/VolumeSelectionStoring.h"
#include "util/Uuid.h"

#include <optional>
#include <vector>

namespace tolvane::app {

// The volume selected in the sidebar; the create and delete use cases move it through
// `VolumeSelectionStoring`. Selecting the selected volume again notifies nobody. Main executor only.
class VolumeSelectionState final : public VolumeSelectionStoring {
 public:
  async::Property<std::optional<Uuid>> selectedID;

  // None clears the selection.
  void select(const std::optional<Uuid>& volumeId) override { selectedID.set(volumeId); }

  // The first volume of `volumes` with the selected id; none when nothing is selected or the id is
  // not in the list.
  [[nodiscard]] const Volume* selectedVolume(const std::vector<Volume>& volumes) const;
};

}  // namespace tolvane::app
