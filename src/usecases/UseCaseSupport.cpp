/*
 * Turns volumes, claim holders and caught errors into the plain values that use cases branch on or
 * report. The functions keep no state, and the error tests look inside an exception_ptr, so
 * callers need no catch clauses of their own.
 */
#include "usecases/UseCaseSupport.h"

#include "async/Cancelled.h"
#include "async/Settle.h"
#include "core/errors/HelperError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/mounting/FilesystemCapacityProbe.h"
#include "core/model/VolumeCapacity.h"
#include "util/OperationCancelled.h"

namespace tolvane::UseCaseSupport {

std::int64_t capacityBytes(const Volume& volume) { return volume.sizeInMB() * VolumeCapacity::kBytesPerMB; }

TelemetryProperties volumeIdProperty(const Volume& volume) { return {{"volume_id", volume.id().string()}}; }

std::string holderRoleText(const ClaimHolder& holder) {
  if (!holder.role) return "unknown";
  switch (*holder.role) {
    case ClaimRole::app: return "app";
    case ClaimRole::cli: return "cli";
    case ClaimRole::helperJob: return "helperJob";
  }
  // Reached only if the role holds a value outside the listed enumerators.
  return "unknown";
}

bool isFull(std::int64_t totalBytes, std::int64_t freeBytes) {
  constexpr std::int64_t kSmallVolume = 16'777'216;
  constexpr std::int64_t kSmallVolumeReserve = 1'048'576;
  // A 160 MiB volume is full below 10 MiB free, an 8 MiB one below 1 MiB. At exactly 16 MiB both
  // rules give 1 MiB, so the limit does not jump there.
  if (totalBytes < kSmallVolume) return freeBytes < kSmallVolumeReserve;
  return freeBytes < totalBytes / 16;
}

bool isVolumeFull(const Volume& volume) {
  const auto capacity = FilesystemCapacityProbe::read(volume.mountPath());
  if (!capacity) return false;
  return isFull(capacity->totalBytes(), capacity->freeBytes());
}

bool isCancellation(const std::exception_ptr& error) {
  return async::errorIs<async::Cancelled>(error) || async::errorIs<OperationCancelled>(error);
}

bool isPartialSave(const std::exception_ptr& error) {
  const auto* failure = async::errorAs<SyncError>(error);
  return failure && std::holds_alternative<SyncError::PartialSave>(failure->value());
}

std::exception_ptr mapUnmountError(const std::exception_ptr& error) {
  if (const auto* failure = async::errorAs<HelperError>(error)) return std::make_exception_ptr(UnmountError(*failure));
  // The same pointer goes back, so isCancellation and isPartialSave answer as before for an error
  // that is not a HelperError.
  return error;
}

}  // namespace tolvane::UseCaseSupport
