/*
 * Builds the "useCase" context for a failure and hands it, with the other report arguments
 * unchanged, to the given reporter; a separate check picks out the one kind of mount error that
 * counts as a warning.
 */
#include "usecases/ErrorReporting.h"

#include "async/Settle.h"
#include "core/errors/MountError.h"

#include <variant>

namespace tolvane {

ErrorContext useCaseErrorContext(const std::string& operationLabel, const OptionalProperties& extraContextValues) {
  // Works on a copy, or an empty set when no extras came, because "name" is written into it next.
  TelemetryProperties values = extraContextValues.value_or(TelemetryProperties{});
  // The label names the context even when the extra values bring a "name" of their own.
  values["name"] = operationLabel;
  return ErrorContext::useCase(operationLabel, std::move(values));
}

void reportUseCaseError(ErrorReporting& reporter, std::exception_ptr error, const std::string& operationLabel,
                        const std::optional<Volume>& volume, const OptionalProperties& properties,
                        const OptionalAttachment& attachment, bool silent,
                        const OptionalProperties& extraContextValues) {
  reporter.report(std::move(error), useCaseErrorContext(operationLabel, extraContextValues), volume, properties,
                  attachment, silent);
}

bool isWarningReport(const std::exception_ptr& error) {
  // An error of another type gives null here and so is no warning.
  const auto* mount = async::errorAs<MountError>(error);
  return mount && std::holds_alternative<MountError::ExternalUnmountWithDataLoss>(mount->value());
}

}  // namespace tolvane
