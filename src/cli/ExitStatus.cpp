/*
 * Turns an exception into the tool's exit status and its user text, leaving both the
 * classification and the wording to the frontend's error queries.
 */
#include "cli/ExitStatus.h"

#include "frontend/ErrorQueries.h"

namespace tolvane::cli {

int exitCode(const std::exception& error) {
  using frontend::FailureKind;
  switch (frontend::failureKind(error)) {
    case FailureKind::reservedLocation: return ExitStatus::reservedLocation;
    case FailureKind::fullDiskAccessRequired: return ExitStatus::fullDiskAccessRequired;
    case FailureKind::privilegesUnavailable: return ExitStatus::privilegesUnavailable;
    case FailureKind::helperUnreachable: return ExitStatus::helperUnreachable;
    case FailureKind::saveFailed: return ExitStatus::saveFailed;
    // With no default label, compiler warnings can point out a new kind that has no status yet.
    case FailureKind::other: break;
  }
  return ExitStatus::failure;
}

std::string describeError(const std::exception& error) { return frontend::describeError(error); }

}  // namespace tolvane::cli
