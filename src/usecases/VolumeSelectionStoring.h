#pragma once

#include "util/Uuid.h"

#include <optional>

namespace tolvane {

// The app's selected volume; none clears the selection. The tool has none.
class VolumeSelectionStoring {
 public:
  virtual ~VolumeSelectionStoring() = default;
  virtual void select(const std::optional<Uuid>& volumeId) = 0;

 protected:
  VolumeSelectionStoring() = default;
  VolumeSelectionStoring(const VolumeSelectionStoring&) = default;
  VolumeSelectionStoring& operator=(const VolumeSelectionStoring&) = default;
};

}  // namespace tolvane
