#pragma once

#include "core/model/Volume.h"
#include "observability/ErrorAttachment.h"
#include "observability/ErrorContext.h"
#include "observability/Telemetry.h"

#include <exception>
#include <optional>
#include <string>

namespace tolvane {

// The one way a use case tells the user about a failure. `report` returns at once and never
// throws: unless `silent`, the user is told (an alert in the app, a line on standard error in the
// tool); in both cases the error goes to telemetry (under consent) with the context, the given
// properties merged with the error's own tags, and the attachment.
class ErrorReporting {
 public:
  virtual ~ErrorReporting() = default;

  virtual void report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>& volume,
                      const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) = 0;

 protected:
  ErrorReporting() = default;
  ErrorReporting(const ErrorReporting&) = default;
  ErrorReporting& operator=(const ErrorReporting&) = default;
};

// The form every use case reports through: the context is "useCase" with the extra values and
// "name" set to the operation label ("Creating Tolvane", "Mounting volume", ...).
void reportUseCaseError(ErrorReporting& reporter, std::exception_ptr error, const std::string& operationLabel,
                        const std::optional<Volume>& volume = std::nullopt,
                        const OptionalProperties& properties = std::nullopt,
                        const OptionalAttachment& attachment = std::nullopt, bool silent = false,
                        const OptionalProperties& extraContextValues = std::nullopt);

// A report that does not end the operation: the user is told, and the operation goes on to its own
// result, which alone decides whether it succeeded. Today that is the warning about a previous
// mount that ended without an unmount (the mount goes on and restores the last save).
[[nodiscard]] bool isWarningReport(const std::exception_ptr& error);

// The context `reportUseCaseError` builds.
[[nodiscard]] ErrorContext useCaseErrorContext(const std::string& operationLabel,
                                               const OptionalProperties& extraContextValues = std::nullopt);

}  // namespace tolvane
