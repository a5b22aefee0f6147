#pragma once

#include "core/model/VolumeRuntime.h"
#include "util/Uuid.h"

#include <functional>

namespace tolvane {

// The live state of every volume, as the use cases read and write it. A volume without a record
// reads as the fresh record (unmounted, nothing measured).
class VolumeRuntimeStoring {
 public:
  virtual ~VolumeRuntimeStoring() = default;

  // Applies `mutation` to the volume's record (the fresh one when it has none) and stores it.
  virtual void update(const Uuid& volumeId, const std::function<void(VolumeRuntime&)>& mutation) = 0;
  [[nodiscard]] virtual VolumeRuntime runtime(const Uuid& volumeId) const = 0;
  virtual void remove(const Uuid& volumeId) = 0;

 protected:
  VolumeRuntimeStoring() = default;
  VolumeRuntimeStoring(const VolumeRuntimeStoring&) = default;
  VolumeRuntimeStoring& operator=(const VolumeRuntimeStoring&) = default;
};

}  // namespace tolvane
