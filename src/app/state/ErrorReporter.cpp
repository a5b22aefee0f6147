/*
 * Turns each failure into a TolvaneError and sends it two ways: to an alert unless it is silent,
 * and to telemetry. The alert is either one of two dedicated values, where a later error replaces
 * an earlier one, or the generic alert, made up of a current error, a waiting list and a
 * presentation id. Dismissing the generic alert has to lead to showNextGenericError, since nothing
 * else here moves a waiting error forward.
 */
#include "app/state/ErrorReporter.h"

#include "app/state/UncategorizedError.h"
#include "app/state/VolumeAnalytics.h"
#include "async/Settle.h"
#include "core/errors/MountError.h"
#include "core/errors/SyncError.h"
#include "core/errors/VolumeCreationError.h"

#include <utility>
#include <variant>

namespace tolvane::app {
namespace {

// The action a wrapped error is reported under: the context's "name" when it is a text.
std::string actionName(const ErrorContext& context) {
  const auto found = context.value.find("name");
  if (found == context.value.end()) return "Unknown";
  if (const auto* name = std::get_if<std::string>(&found->second)) return *name;
  return "Unknown";
}

ErrorReporter::ReportedError wrapped(std::string description, const ErrorContext& context) {
  return std::make_shared<const UncategorizedError>(std::move(description), actionName(context));
}

}  // namespace

ErrorReporter::ErrorReporter() : ErrorReporter([] { return TelemetryService::shared(); }) {}

ErrorReporter::ErrorReporter(Telemetry telemetry) : telemetry_(std::move(telemetry)) {}

ErrorReporter::ReportedError ErrorReporter::classify(const std::exception_ptr& error, const ErrorContext& context) {
  if (!error) return nullptr;
  if (const auto* ours = async::errorAs<TolvaneError>(error)) {
    // It points into the very object `error` keeps alive, so the pointer shares its life.
    auto keeper = std::make_shared<const std::exception_ptr>(error);
    // The pointer counts references on `keeper` but points at `ours`. Nothing is copied, so the
    // concrete type survives for the dynamic casts made later in present.
    return ReportedError(keeper, ours);
  }
  if (const auto* other = async::errorAs<std::exception>(error)) return wrapped(other->what(), context);
  // A thrown value outside std::exception, such as an int, offers no text to pass on.
  return wrapped("unknown error", context);
}

void ErrorReporter::report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>& volume,
                           const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) {
  const ReportedError reported = classify(error, context);
  if (!reported) return;
  if (!silent) present(reported);

  TelemetryProperties tags = reported->telemetryProperties().value_or(TelemetryProperties{});
  if (properties) {
    // On an equal key the caller's value replaces the error's own; "silent" is written after both,
    // so neither can override it.
    for (const auto& [key, value] : *properties) tags[key] = value;
  }
  tags["silent"] = silent;
  std::vector<ErrorContext> contexts{context};
  if (volume) contexts.push_back(ErrorContext{"volume", analyticsProperties(*volume)});
  const OptionalAttachment sent = attachment ? attachment : reported->telemetryAttachment();
  // An empty function or a null service only skips the tracking; the alert has been raised by
  // then.
  if (const auto service = telemetry_ ? telemetry_() : nullptr) service->trackError(*reported, tags, contexts, sent);
}

void ErrorReporter::present(const ReportedError& error) {
  if (auto path = fullDiskAccessRequiredPath(*error)) {
    pendingFDAAlert_.set(std::move(path));
    return;
  }
  if (const auto* sync = dynamic_cast<const SyncError*>(error.get())) {
    if (const auto* preserved = std::get_if<SyncError::PartialSaveDataPreserved>(&sync->value())) {
      pendingRecoveredAlert_.set(preserved->recoveredPath);
      return;
    }
  }
  enqueueGenericError(error);
}

void ErrorReporter::enqueueGenericError(ReportedError error) {
  if (!error) return;
  // The waiting list is tested too: with nothing current but errors still waiting, a new one would
  // otherwise overtake them.
  if (!currentGenericError() && waitingAlerts().empty()) {
    show(std::move(error));
    return;
  }
  auto waiting = waitingAlerts();
  waiting.push_back(std::move(error));
  waitingAlerts_.set(std::move(waiting));
}

// With A current and B, C waiting, a call without an error makes B current, leaves C waiting and
// raises the id by one. The next call shows C, and the one after clears the current error and
// leaves the id alone.
void ErrorReporter::showNextGenericError(ReportedError error) {
  if (error) {
    show(std::move(error));
    return;
  }
  ReportedError next;
  if (!waitingAlerts().empty()) {
    auto waiting = waitingAlerts();
    next = waiting.front();
    waiting.erase(waiting.begin());
    waitingAlerts_.set(std::move(waiting));
  }
  // Taken before the move on the next line, which leaves `next` empty.
  const bool shows = next != nullptr;
  currentGenericError_.setNotifying(std::move(next));
  if (shows) genericPresentationID_.set(genericPresentationID() + 1);
}

void ErrorReporter::show(ReportedError error) {
  currentGenericError_.setNotifying(std::move(error));
  // Raised after the assignment, so whoever reacts to the id finds the new error already in place.
  genericPresentationID_.set(genericPresentationID() + 1);
}

std::optional<std::string> fullDiskAccessRequiredPath(const TolvaneError& error) {
  if (const auto* creation = dynamic_cast<const VolumeCreationError*>(&error)) {
    if (const auto* needed = std::get_if<VolumeCreationError::FullDiskAccessRequired>(&creation->value())) {
      return needed->path;
    }
    return std::nullopt;
  }
  if (const auto* mount = dynamic_cast<const MountError*>(&error)) {
    if (const auto* needed = std::get_if<MountError::FullDiskAccessRequired>(&mount->value())) return needed->path;
  }
  return std::nullopt;
}

}  // namespace tolvane::app
