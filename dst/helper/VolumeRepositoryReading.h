#pragma once

#include "core/model/Volume.h"
#include "helper/ConsoleUser.h"

#include <optional>
#include <vector>

namespace tolvane::helper {

// The user's registered volumes as the outside-unmount decision sees them.
class VolumeRepositoryReading {
 public:
  virtual ~VolumeRepositoryReading() = default;
  // None when no list was obtained.
  [[nodiscard]] virtual std::optional<std::vector<Volume>> readVolumes(const ConsoleUser& user) = 0;
};

}  // namespace tolvane::helper
