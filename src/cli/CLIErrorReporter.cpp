/*
 * Handles an error reported by a use case in three steps: keep it, print it, pass it to telemetry.
 * Keeping comes first, so the exit status can be worked out later from the stored pointer even for
 * a silent report.
 */
#include "cli/CLIErrorReporter.h"

#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "util/ErrorCause.h"

#include <stdexcept>

namespace tolvane::cli {
namespace {

// Calls `use` with the error inside `error`; a thrown non-exception becomes a plain failure.
template <typename Use>
auto withError(const std::exception_ptr& error, Use&& use) {
  // The return type is deduced, so `use` must return the same type for both calls.
  if (const auto* caught = errorAs<std::exception>(error)) return use(*caught);
  return use(std::runtime_error("unknown error"));
}

}  // namespace

CLIErrorReporter::CLIErrorReporter() : CLIErrorReporter(printError, &TelemetryService::shared) {}

CLIErrorReporter::CLIErrorReporter(PrintError printError, Telemetry telemetry)
    : printError_(std::move(printError)), telemetry_(std::move(telemetry)) {}

void CLIErrorReporter::report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>&,
                              const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) {
  // A null error leaves the previously kept error in place.
  if (!error) return;
  (isWarningReport(error) ? lastWarning_ : lastError_) = error;
  withError(error, [&](const std::exception& caught) {
    if (!silent && printError_) printError_(describeError(caught));
    // Both an empty `telemetry_` function and a null service skip the sending.
    if (auto service = telemetry_ ? telemetry_() : nullptr) {
      // The service's own gate asks for consent; without it nothing is sent.
      service->trackError(caught, properties, std::vector<ErrorContext>{context}, attachment);
    }
    return 0;
  });
}

int CLIErrorReporter::lastExitCode() const {
  // A later failure replaces an earlier one, so after two reports the second decides the status.
  if (!lastError_) return ExitStatus::success;
  return withError(lastError_, [](const std::exception& caught) { return exitCode(caught); });
}

}  // namespace tolvane::cli
