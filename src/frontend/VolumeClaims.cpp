/*
 * Reads volume claims through a const store, either made here for a root and role or shared with
 * the caller.
 */
#include "frontend/VolumeClaims.h"

#include "core/mounting/VolumeUnmountClaimStore.h"

#include <utility>

namespace tolvane::frontend {

VolumeClaims::VolumeClaims(const std::filesystem::path& root, ClaimRole role)
    : store_(std::make_shared<const VolumeUnmountClaimStore>(root.string(), role)) {}

VolumeClaims::VolumeClaims(std::shared_ptr<const VolumeUnmountClaimStore> store) : store_(std::move(store)) {}

// Dereferences the store unchecked, so it must not be null.
ClaimState VolumeClaims::state(const Uuid& volumeId) const { return store_->state(volumeId); }

}  // namespace tolvane::frontend
