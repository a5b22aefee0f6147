/*
 * Builds a reusable listing of the other processes that use a mount.
 */
#include "frontend/VolumeHolders.h"

#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/VolumeUsageInspector.h"

#include <unistd.h>

#include <cstdint>
#include <memory>

namespace tolvane::frontend {

HolderListing liveHolderListing() {
  const VolumeUsageInspector inspector(std::make_shared<SystemProcessRunner>(), static_cast<std::int32_t>(::getpid()));
  // The inspector is captured by value, so the listing outlives this call.
  return [inspector](const std::string& mountPath) { return inspector.processesUsing(mountPath); };
}

}  // namespace tolvane::frontend
