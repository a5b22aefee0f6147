/*
 * Works out whether the app may go on from two readings, the helper's unit state and the helper's
 * own privilege probe, and publishes them as observable values. The refresh calls, the activation
 * observer and the registration button all lead to runRefresh, which does its slow reads through
 * async::offMain and then sets the values. The tasks run in scope_, which ties them to the
 * controller's lifetime.
 */
#include "app/state/PermissionStatusController.h"

#include "app/state/HelperSetupAdvice.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "async/Settle.h"
#include "util/ErrorCause.h"

#include <optional>
#include <string>
#include <utility>

namespace tolvane::app {

std::shared_ptr<PermissionStatusController> PermissionStatusController::make(
    async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
    std::shared_ptr<frontend::VolumeMounting> volumeBackend, bool bypass) {
  return std::shared_ptr<PermissionStatusController>(
      new PermissionStatusController(executor, std::move(serviceController), std::move(volumeBackend), bypass));
}

// With bypass on, runRefresh returns before it would set didInitialProbe, so the flag has to start
// true or its readers would wait for good.
PermissionStatusController::PermissionStatusController(async::Executor& executor,
                                                       std::shared_ptr<HelperServiceController> serviceController,
                                                       std::shared_ptr<frontend::VolumeMounting> volumeBackend,
                                                       bool bypass)
    : didInitialProbe(bypass),
      executor_(executor),
      serviceController_(std::move(serviceController)),
      volumeBackend_(std::move(volumeBackend)),
      bypass_(bypass) {}

// The user's override stands in for the privilege proof only: with a helper that is not ready, the
// result is false even when the override is set.
bool PermissionStatusController::allGranted() const {
  if (bypass_) return true;
  return helperStatus.get().isReady() && (fdaGranted.get() || userOverrodeFDA.get());
}

async::Task<void> PermissionStatusController::refresh() {
  return scope_.call([this] { return runRefresh(true); });
}

async::Task<void> PermissionStatusController::refreshQuietly() {
  return scope_.call([this] { return runRefresh(false); });
}

async::Task<void> PermissionStatusController::runRefresh(bool shown) {
  if (bypass_) co_return;
  if (shown) isRefreshing.set(true);
  const bool systemdRuns = serviceController_->systemdRuns();
  auto readStatus = [controller = serviceController_] {
    try {
      return controller->status();
    } catch (const std::exception& error) {
      // systemctl could not be run: say so rather than keep a state nobody read.
      log()->warning(std::string("Reading the helper's unit state failed: ") + error.what());
      // This kind is not enabled, so the probe below is skipped and fdaGranted keeps its last
      // value.
      return HelperServiceStatus{HelperServiceStatus::Kind::unknown, error.what()};
    }
  };
  // Stays empty at first when systemd does not run. The condition below then short-circuits before
  // reading it, and the probe branch fills it, so the dereference further down has a value on both
  // roads.
  std::optional<HelperServiceStatus> status;
  if (systemdRuns) status = co_await async::offMain(std::move(readStatus));
  // Without systemd there is no unit: the probe itself tells whether a helper answers.
  if (!systemdRuns || status->kind == HelperServiceStatus::Kind::enabled) {
    auto probe = [backend = volumeBackend_] { return backend->probeFullDiskAccess(); };
    auto probing = async::offMain(std::move(probe));
    const async::Settled<bool> granted = co_await async::settle(probing);
    // A cancelled probe must not count as a helper that did not answer; rethrowing ends the
    // refresh before any result is published.
    if (granted.is<async::Cancelled>()) granted.rethrowIfFailed();
    // A failure: the last answer stands until the helper gives a new one.
    const bool answered = !granted.failed();
    // An answer of false is still an answer: without systemd it gives startedByHand with
    // fdaGranted false, whereas a failed probe gives noServiceManager.
    if (answered) fdaGranted.set(granted.value());
    if (!systemdRuns) {
      status = HelperServiceStatus::of(answered ? HelperServiceStatus::Kind::startedByHand
                                                : HelperServiceStatus::Kind::noServiceManager);
    }
  }
  helperStatus.set(*status);
  // A ready helper makes an earlier registration failure moot, however it became ready.
  if (status->isReady()) registrationProblem.set(std::string());
  if (shown) isRefreshing.set(false);
  // Set last, so whoever reacts to it finds the status and the grant already current.
  didInitialProbe.set(true);
}

void PermissionStatusController::installActivationObserver(const ActivationSubscription& subscribe) {
  if (bypass_ || activationObserverInstalled.get() || !subscribe) return;
  // Raised before subscribing, so a repeated call returns early. An empty subscription returns
  // above without raising it, and a later call can still install the observer.
  activationObserverInstalled.set(true);
  // The subscription may outlive the controller.
  subscribe([weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      // A plain pointer is enough because the controller owns scope_; a strong one would let the
      // controller's own task keep it alive.
      self->scope_.spawn([controller = self.get()] { return controller->refreshIfNeeded(); });
    }
  });
}

async::Task<void> PermissionStatusController::refreshIfNeeded() {
  if (allGranted()) co_return;
  co_await runRefresh(true);
}

async::Task<void> PermissionStatusController::openLoginItemsSettings() {
  return scope_.call([this] { return registerThenRefresh(); });
}

async::Task<void> PermissionStatusController::registerThenRefresh() {
  // Read before the attempt, since the failure handler is to get the earlier state and the refresh
  // at the end overwrites it.
  const HelperServiceStatus before = helperStatus.get();
  registrationProblem.set(std::string());
  auto registerUnit = [controller = serviceController_] { controller->register_(); };
  auto registering = async::offMain(std::move(registerUnit));
  const async::Settled<void> registered = co_await async::settle(registering);
  if (registered.is<async::Cancelled>()) registered.rethrowIfFailed();
  const std::exception_ptr failure = registered.error();
  if (failure) {
    log()->warning("Registering the helper failed: " + describeException(failure));
    registrationProblem.set(HelperSetupAdvice::registrationFailed(failure));
    if (registrationFailed_) registrationFailed_(failure, before);
  } else if (registrationSucceeded_) {
    registrationSucceeded_();
  }
  // Runs after a failure as well. If it finds the helper ready after all, it clears the problem
  // text set above.
  co_await runRefresh(true);
}

}  // namespace tolvane::app
