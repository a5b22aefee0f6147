#pragma once

#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/TelemetryProperties.h"
#include "usecases/PathTest.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace tolvane {

// Small pieces the create, mount, unmount and delete use cases share.
namespace UseCaseSupport {

// Whether a mounted volume ran out of room; called off the main executor.
using VolumeFullTest = std::function<bool(const Volume& volume)>;

// The volume's size in bytes (1,048,576 per MB).
[[nodiscard]] std::int64_t capacityBytes(const Volume& volume);

// {"volume_id": "<UPPER-CASE UUID>"}.
[[nodiscard]] TelemetryProperties volumeIdProperty(const Volume& volume);

// "app", "cli", "helperJob", or "unknown" when the lock file names no role.
[[nodiscard]] std::string holderRoleText(const ClaimHolder& holder);

// The free-space test of a mounted volume: free below 1 MiB when the total is below 16 MiB, else
// below a sixteenth of the total. False when no capacity can be read.
[[nodiscard]] bool isVolumeFull(const Volume& volume);
[[nodiscard]] bool isFull(std::int64_t totalBytes, std::int64_t freeBytes);

// A cancelled task or transfer (async::Cancelled, OperationCancelled).
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);

// A save that ended part way (SyncError::PartialSave).
[[nodiscard]] bool isPartialSave(const std::exception_ptr& error);

// An unmount failure as the user reads it: a helper transport failure becomes
// UnmountError::unmountFailed, any other HelperError UnmountError::helperRefused; others unchanged.
[[nodiscard]] std::exception_ptr mapUnmountError(const std::exception_ptr& error);

}  // namespace UseCaseSupport
}  // namespace tolvane
