#include "cli/ExitStatus.h"

#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/PathValidationError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/errors/VolumeCreationError.h"
#include "core/mounting/PrivilegeError.h"
#include "util/ErrorCause.h"
#include "observability/TolvaneError.h"

#include <type_traits>
#include <variant>

namespace tolvane::cli {
namespace {

constexpr int kMaxCauseDepth = 16;

// Calls `visit` with the error's direct cause, when it keeps one.
template <typename Visit>
bool visitCause(const std::exception& error, Visit&& visit) {
  const std::exception_ptr cause = errorCause(error);
  if (!cause) return false;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& cause) {
    return visit(cause);
  } catch (...) {
  }
  return false;
}

bool isHelperTransportFailure(const std::exception& error) {
  const auto* helper = dynamic_cast<const HelperError*>(&error);
  return helper != nullptr && std::holds_alternative<HelperError::TransportFailure>(helper->value());
}

bool hasTransportFailureCause(const std::exception& error, int depth = 0) {
  if (depth >= kMaxCauseDepth) return false;
  return visitCause(error, [&](const std::exception& cause) {
    return isHelperTransportFailure(cause) || hasTransportFailureCause(cause, depth + 1);
  });
}

bool isReservedLocation(const PathValidationError& error) {
  return std::holds_alternative<PathValidationError::ReservedLocation>(error.value());
}

// The status of a mount or create failure: both share the invalid-path and Full Disk Access rows.
template <typename Error>
int volumeErrorStatus(const Error& error) {
  if (const auto* invalid = std::get_if<typename Error::InvalidPath>(&error.value())) {
    return isReservedLocation(invalid->error) ? ExitStatus::reservedLocation : ExitStatus::failure;
  }
  if (std::holds_alternative<typename Error::FullDiskAccessRequired>(error.value())) {
    return ExitStatus::fullDiskAccessRequired;
  }
  return ExitStatus::failure;
}

int tableStatus(const std::exception& error) {
  if (const auto* creation = dynamic_cast<const VolumeCreationError*>(&error)) return volumeErrorStatus(*creation);
  if (const auto* mount = dynamic_cast<const MountError*>(&error)) return volumeErrorStatus(*mount);
  if (dynamic_cast<const PrivilegeError*>(&error) != nullptr) return ExitStatus::privilegesUnavailable;
  if (dynamic_cast<const UnmountError*>(&error) != nullptr) return ExitStatus::failure;
  if (const auto* helper = dynamic_cast<const HelperError*>(&error)) {
    return std::visit(
        [](const auto& value) {
          using Case = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Case, HelperError::FullDiskAccessRequired>) return ExitStatus::fullDiskAccessRequired;
          if constexpr (std::is_same_v<Case, HelperError::ReservedLocation>) return ExitStatus::reservedLocation;
          if constexpr (std::is_same_v<Case, HelperError::TransportFailure>) return ExitStatus::helperUnreachable;
          return ExitStatus::failure;
        },
        helper->value());
  }
  if (dynamic_cast<const SyncError*>(&error) != nullptr) return ExitStatus::saveFailed;
  return ExitStatus::failure;
}

}  // namespace

int exitCode(const std::exception& error) {
  const int status = tableStatus(error);
  if (status != ExitStatus::failure) return status;
  if (hasTransportFailureCause(error)) return ExitStatus::helperUnreachable;
  return status;
}

std::string describeError(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const TolvaneError*>(&error)) {
    if (auto description = ours->errorDescription()) return *description;
  }
  return error.what();
}

}  // namespace tolvane::cli
