/*
 * Turns exceptions into a FailureKind or into text for the user. failureKind first judges the
 * error by its own type through ownKind and walks down the chain of causes only when that gives
 * other, so a specific kind is never replaced by a transport failure beneath it. The partial-save
 * texts come from building a SyncError and taking its description. Nothing here keeps state
 * between calls.
 */
#include "frontend/ErrorQueries.h"

#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/PathValidationError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/mounting/PrivilegeError.h"
#include "observability/TolvaneError.h"
#include "usecases/UseCaseSupport.h"
#include "util/ErrorCause.h"

#include <type_traits>
#include <variant>

namespace tolvane::frontend {
namespace {

// Ends the walk on a very long or circular chain of causes. Depths 0 to 15 are examined, so a
// transport failure is found down to the sixteenth cause below the error.
constexpr int kMaxCauseDepth = 16;

// Calls `visit` with the error's direct cause, when it keeps one.
template <typename Visit>
bool visitCause(const std::exception& error, Visit&& visit) {
  // This local pointer keeps the cause alive while visit, and the recursion beneath it, uses the
  // reference.
  const std::exception_ptr cause = errorCause(error);
  const auto* failure = errorAs<std::exception>(cause);
  return failure != nullptr && visit(*failure);
}

bool isHelperTransportFailure(const std::exception& error) {
  const auto* helper = dynamic_cast<const HelperError*>(&error);
  return helper != nullptr && std::holds_alternative<HelperError::TransportFailure>(helper->value());
}

// The error itself is not tested, only what lies beneath it; ownKind has already judged the error.
bool hasTransportFailureCause(const std::exception& error, int depth = 0) {
  if (depth >= kMaxCauseDepth) return false;
  return visitCause(error, [&](const std::exception& cause) {
    return isHelperTransportFailure(cause) || hasTransportFailureCause(cause, depth + 1);
  });
}

bool isReservedLocation(const PathValidationError& error) {
  return std::holds_alternative<PathValidationError::ReservedLocation>(error.value());
}

// A mount or create failure: both share the invalid-path and Full Disk Access cases.
template <typename Error>
FailureKind volumeFailureKind(const Error& error) {
  if (const auto* invalid = std::get_if<typename Error::InvalidPath>(&error.value())) {
    // An invalid path for another reason gives other, which lets failureKind go on to the causes.
    return isReservedLocation(invalid->error) ? FailureKind::reservedLocation : FailureKind::other;
  }
  if (std::holds_alternative<typename Error::FullDiskAccessRequired>(error.value())) {
    return FailureKind::fullDiskAccessRequired;
  }
  return FailureKind::other;
}

FailureKind ownKind(const std::exception& error) {
  if (const auto* creation = dynamic_cast<const VolumeCreationError*>(&error)) return volumeFailureKind(*creation);
  if (const auto* mount = dynamic_cast<const MountError*>(&error)) return volumeFailureKind(*mount);
  if (dynamic_cast<const PrivilegeError*>(&error) != nullptr) return FailureKind::privilegesUnavailable;
  // With other, the causes still count: an unmount error caused by a helper transport failure ends
  // up as helperUnreachable.
  if (dynamic_cast<const UnmountError*>(&error) != nullptr) return FailureKind::other;
  if (const auto* helper = dynamic_cast<const HelperError*>(&error)) {
    // The lambda is instantiated for each alternative of the variant, so a helper case not named
    // here comes out as other.
    return std::visit(
        [](const auto& value) {
          using Case = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Case, HelperError::FullDiskAccessRequired>) {
            return FailureKind::fullDiskAccessRequired;
          }
          if constexpr (std::is_same_v<Case, HelperError::ReservedLocation>) return FailureKind::reservedLocation;
          if constexpr (std::is_same_v<Case, HelperError::TransportFailure>) return FailureKind::helperUnreachable;
          return FailureKind::other;
        },
        helper->value());
  }
  // This holds even with a transport failure among the causes, since failureKind stops at a
  // specific kind.
  if (dynamic_cast<const SyncError*>(&error) != nullptr) return FailureKind::saveFailed;
  return FailureKind::other;
}

}  // namespace

FailureKind failureKind(const std::exception& error) {
  const FailureKind kind = ownKind(error);
  if (kind != FailureKind::other) return kind;
  if (hasTransportFailureCause(error)) return FailureKind::helperUnreachable;
  return kind;
}

std::string describeError(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const TolvaneError*>(&error)) {
    if (auto description = ours->errorDescription()) return *description;
  }
  return error.what();
}

std::string partialSaveDescription(const ChangingFiles& changing, bool folderBehind,
                                   const std::optional<std::string>& notCopiedBack) {
  // Only this combination carries the reason, so PartialSave is filled in directly here. When
  // folderBehind is false, notCopiedBack has no effect on the text.
  if (folderBehind && notCopiedBack) {
    return *SyncError(SyncError::PartialSave{std::nullopt, changing, true, notCopiedBack}).errorDescription();
  }
  const SyncError error =
      folderBehind ? SyncError::partialSave(std::nullopt, changing) : SyncError::changingFiles(changing);
  return *error.errorDescription();
}

std::string changingFilesSummary(const ChangingFiles& changing) { return SyncError::changingFilesSummary(changing); }

PartialUnmountReport partialUnmountReport(std::string_view volumeName, const ChangingFiles& changing, bool folderBehind,
                                          const std::optional<std::string>& notCopiedBack) {
  const std::string unmounted = "Unmounted \"" + std::string(volumeName) + "\" (partial save";
  // Without changed files only the folder can make the save partial, so true is passed whatever
  // folderBehind says.
  if (changing.empty()) return {unmounted + ")", partialSaveDescription({}, true, notCopiedBack)};
  return {unmounted + ": " + changingFilesSummary(changing) + ")",
          partialSaveDescription(changing, folderBehind, notCopiedBack)};
}

bool isCancellation(const std::exception_ptr& error) { return UseCaseSupport::isCancellation(error); }

}  // namespace tolvane::frontend
