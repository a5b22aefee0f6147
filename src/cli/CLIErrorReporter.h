#pragma once

#include "observability/Telemetry.h"
#include "usecases/ErrorReporting.h"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvane::cli {

// The tool's error-reporting port: prints the error's user text on standard error (unless
// silent), keeps it as `lastError` so the command can end with its exit status, and hands it to
// the shared telemetry service, which drops it without consent. The volume is not used.
// A warning (`isWarningReport`: the operation goes on) is printed and sent the same way but is no
// failure: it never becomes `lastError`, so it cannot decide a command's status.
class CLIErrorReporter final : public ErrorReporting {
 public:
  using PrintError = std::function<void(std::string_view message)>;
  using Telemetry = std::function<std::shared_ptr<TelemetryService>()>;

  CLIErrorReporter();
  CLIErrorReporter(PrintError printError, Telemetry telemetry);

  void report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>& volume,
              const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) override;

  // The last failure reported, none at start; warnings are not failures.
  [[nodiscard]] const std::exception_ptr& lastError() const { return lastError_; }
  // The last warning reported, none at start.
  [[nodiscard]] const std::exception_ptr& lastWarning() const { return lastWarning_; }
  // `exitCode` of the last error; 0 when none was reported.
  [[nodiscard]] int lastExitCode() const;

 private:
  PrintError printError_;
  Telemetry telemetry_;
  std::exception_ptr lastError_;
  std::exception_ptr lastWarning_;
};

}  // namespace tolvane::cli
