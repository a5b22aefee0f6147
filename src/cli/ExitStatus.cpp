#include "cli/ExitStatus.h"

#include "core/util/ErrorCause.h"
#include "observability/TolvaneError.h"

#include <optional>
#include <string_view>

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

bool isCase(const std::exception& error, std::string_view type, std::string_view caseName) {
  const auto* ours = dynamic_cast<const TolvaneError*>(&error);
  return ours != nullptr && ours->typeName() == type && ours->caseName() == caseName;
}

bool hasCause(const std::exception& error, std::string_view type, std::string_view caseName, int depth = 0) {
  if (depth >= kMaxCauseDepth) return false;
  return visitCause(error, [&](const std::exception& cause) {
    return isCase(cause, type, caseName) || hasCause(cause, type, caseName, depth + 1);
  });
}

bool isReservedLocationReason(const TolvaneError& error) {
  if (hasCause(error, "PathValidationError", "reservedLocation")) return true;
  const auto properties = error.telemetryProperties();
  if (!properties) return false;
  auto reason = properties->find("reason");
  if (reason == properties->end()) return false;
  const auto* text = std::get_if<std::string>(&reason->second);
  return text != nullptr && *text == "reservedLocation";
}

int tableStatus(const std::exception& error) {
  const auto* ours = dynamic_cast<const TolvaneError*>(&error);
  if (ours == nullptr) return ExitStatus::failure;
  const std::string_view type = ours->typeName();
  const std::string_view caseName = ours->caseName();
  if (type == "VolumeCreationError" || type == "MountError") {
    if (caseName == "invalidPath") {
      return isReservedLocationReason(*ours) ? ExitStatus::reservedLocation : ExitStatus::failure;
    }
    if (caseName == "fullDiskAccessRequired") return ExitStatus::fullDiskAccessRequired;
    return ExitStatus::failure;
  }
  if (type == "PrivilegeError") return ExitStatus::privilegesUnavailable;
  if (type == "UnmountError") return ExitStatus::failure;
  if (type == "HelperError") {
    if (caseName == "fullDiskAccessRequired") return ExitStatus::fullDiskAccessRequired;
    if (caseName == "reservedLocation") return ExitStatus::reservedLocation;
    if (caseName == "transportFailure") return ExitStatus::helperUnreachable;
    return ExitStatus::failure;
  }
  if (type == "SyncError") return ExitStatus::saveFailed;
  return ExitStatus::failure;
}

}  // namespace

int exitCode(const std::exception& error) {
  const int status = tableStatus(error);
  if (status != ExitStatus::failure) return status;
  if (hasCause(error, "HelperError", "transportFailure")) return ExitStatus::helperUnreachable;
  return status;
}

std::string describeError(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const TolvaneError*>(&error)) {
    if (auto description = ours->errorDescription()) return *description;
  }
  return error.what();
}

}  // namespace tolvane::cli
