#pragma once

#include "app/state/ObservableValue.h"
#include "observability/Telemetry.h"
#include "observability/TolvaneError.h"
#include "usecases/ErrorReporting.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

// The app's one sink for failures. Every report goes to telemetry (shown or silent); unless silent
// the user sees exactly one of three alerts: "The Helper Cannot Reach This Folder" for the errors
// that name a folder the helper could not reach, "Disk Removed — Files Preserved" for a save whose
// data went to a recovery folder, and otherwise the generic alert. Generic alerts wait in order of
// arrival and are shown one at a time; they are never merged or dropped. It writes no log line.
// Main executor only.
class ErrorReporter final : public ErrorReporting {
 public:
  // A reported error as the alerts show it: one of ours, or any other failure wrapped in an
  // UncategorizedError.
  using ReportedError = std::shared_ptr<const TolvaneError>;
  // The telemetry handle, asked at each report (the process's shared service by default; it drops
  // everything without the user's consent).
  using Telemetry = std::function<std::shared_ptr<TelemetryReporting>()>;

  ErrorReporter();
  explicit ErrorReporter(Telemetry telemetry);

  void report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>& volume,
              const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) override;

  // The error as one of ours: a TolvaneError as it is, anything else wrapped with the action named
  // by the context's "name" when that is a text, else "Unknown". None for a null pointer.
  [[nodiscard]] static ReportedError classify(const std::exception_ptr& error, const ErrorContext& context);

  // Shows `error` now (the queue is left alone); with none, shows the first waiting error, or
  // nothing. The generic alert calls it with none when the user dismisses it.
  void showNextGenericError(ReportedError error = nullptr);
  // Shows `error` at once when nothing is shown or waiting; otherwise it waits behind the others.
  void enqueueGenericError(ReportedError error);

  // Observed by the main window. The current error notifies on every assignment, also of none
  // while none; the others only when the value changes.
  [[nodiscard]] const ReportedError& currentGenericError() const { return currentGenericError_.get(); }
  [[nodiscard]] const std::vector<ReportedError>& waitingAlerts() const { return waitingAlerts_.get(); }
  // Rises by one each time an error becomes the current one, so two equal errors in a row are two
  // alerts.
  [[nodiscard]] std::int64_t genericPresentationID() const { return genericPresentationID_.get(); }
  // The folder named in the Full Disk Access alert.
  [[nodiscard]] const std::optional<std::string>& pendingFDAAlert() const { return pendingFDAAlert_.get(); }
  // The recovery folder of the "Disk Removed — Files Preserved" alert.
  [[nodiscard]] const std::optional<std::string>& pendingRecoveredAlert() const { return pendingRecoveredAlert_.get(); }
  // The views clear the two alerts with none once the user answered.
  void setPendingFDAAlert(std::optional<std::string> path) { pendingFDAAlert_.set(std::move(path)); }
  void setPendingRecoveredAlert(std::optional<std::string> path) { pendingRecoveredAlert_.set(std::move(path)); }

  [[nodiscard]] ObservableValue<ReportedError>& currentGenericErrorProperty() { return currentGenericError_; }
  [[nodiscard]] ObservableValue<std::vector<ReportedError>>& waitingAlertsProperty() { return waitingAlerts_; }
  [[nodiscard]] ObservableValue<std::int64_t>& genericPresentationIDProperty() { return genericPresentationID_; }
  [[nodiscard]] ObservableValue<std::optional<std::string>>& pendingFDAAlertProperty() { return pendingFDAAlert_; }
  [[nodiscard]] ObservableValue<std::optional<std::string>>& pendingRecoveredAlertProperty() {
    return pendingRecoveredAlert_;
  }

 private:
  void present(const ReportedError& error);
  void show(ReportedError error);

  Telemetry telemetry_;
  ObservableValue<ReportedError> currentGenericError_{nullptr};
  ObservableValue<std::vector<ReportedError>> waitingAlerts_{{}};
  ObservableValue<std::int64_t> genericPresentationID_{0};
  ObservableValue<std::optional<std::string>> pendingFDAAlert_{std::nullopt};
  ObservableValue<std::optional<std::string>> pendingRecoveredAlert_{std::nullopt};
};

// The folder a creation or mount error says needs Full Disk Access; none for every other error (the
// helper's own Full Disk Access failure included: that one is a generic alert).
[[nodiscard]] std::optional<std::string> fullDiskAccessRequiredPath(const TolvaneError& error);

}  // namespace tolvane::app
