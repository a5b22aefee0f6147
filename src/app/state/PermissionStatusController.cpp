#include "app/state/PermissionStatusController.h"

#include "app/state/HelperSetupAdvice.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"

#include <optional>
#include <string>
#include <utility>

namespace tolvane::app {

std::shared_ptr<PermissionStatusController> PermissionStatusController::make(
    async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
    std::shared_ptr<frontend::VolumeBackend> volumeBackend, bool bypass) {
  return std::shared_ptr<PermissionStatusController>(
      new PermissionStatusController(executor, std::move(serviceController), std::move(volumeBackend), bypass));
}

PermissionStatusController::PermissionStatusController(async::Executor& executor,
                                                       std::shared_ptr<HelperServiceController> serviceController,
                                                       std::shared_ptr<frontend::VolumeBackend> volumeBackend,
                                                       bool bypass)
    : didInitialProbe(bypass),
      executor_(executor),
      serviceController_(std::move(serviceController)),
      volumeBackend_(std::move(volumeBackend)),
      bypass_(bypass) {}

bool PermissionStatusController::allGranted() const {
  if (bypass_) return true;
  return helperStatus.get().isReady() && (fdaGranted.get() || userOverrodeFDA.get());
}

async::Task<void> PermissionStatusController::refresh() { return refresh(weak_from_this()); }

async::Task<void> PermissionStatusController::refreshQuietly() { return refresh(weak_from_this(), false); }

async::Task<void> PermissionStatusController::refresh(std::weak_ptr<PermissionStatusController> weak, bool shown) {
  auto self = weak.lock();
  if (!self || self->bypass_) co_return;
  if (shown) self->isRefreshing.set(true);
  const bool systemdRuns = self->serviceController_->systemdRuns();
  auto readStatus = [controller = self->serviceController_] {
    try {
      return controller->status();
    } catch (const std::exception& error) {
      // systemctl could not be run: say so rather than keep a state nobody read.
      log()->warning(std::string("Reading the helper's unit state failed: ") + error.what());
      return HelperServiceStatus{HelperServiceStatus::Kind::unknown, error.what()};
    }
  };
  std::optional<HelperServiceStatus> status;
  if (systemdRuns) {
    self.reset();
    status = co_await async::offMain(std::move(readStatus));
    self = weak.lock();
    if (!self) co_return;
  }
  // Without systemd there is no unit: the probe itself tells whether a helper answers.
  if (!systemdRuns || status->kind == HelperServiceStatus::Kind::enabled) {
    auto probe = [backend = self->volumeBackend_] { return backend->probeFullDiskAccess(); };
    self.reset();
    bool granted = false;
    bool answered = false;
    try {
      granted = co_await async::offMain(std::move(probe));
      answered = true;
    } catch (const async::Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // The last answer stands until the helper gives a new one.
    }
    self = weak.lock();
    if (!self) co_return;
    if (answered) self->fdaGranted.set(granted);
    if (!systemdRuns) {
      status = HelperServiceStatus::of(answered ? HelperServiceStatus::Kind::startedByHand
                                                : HelperServiceStatus::Kind::noServiceManager);
    }
  }
  self->helperStatus.set(*status);
  if (status->isReady()) self->registrationProblem.set(std::string());
  if (shown) self->isRefreshing.set(false);
  self->didInitialProbe.set(true);
}

void PermissionStatusController::installActivationObserver(const ActivationSubscription& subscribe) {
  if (bypass_ || activationObserverInstalled.get() || !subscribe) return;
  activationObserverInstalled.set(true);
  subscribe([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    async::spawn(self->executor_, [weak] { return refreshIfNeeded(weak); });
  });
}

async::Task<void> PermissionStatusController::refreshIfNeeded(std::weak_ptr<PermissionStatusController> weak) {
  auto self = weak.lock();
  if (!self || self->allGranted()) co_return;
  self.reset();
  co_await refresh(weak);
}

async::Task<void> PermissionStatusController::openLoginItemsSettings() {
  return registerThenRefresh(weak_from_this());
}

async::Task<void> PermissionStatusController::registerThenRefresh(std::weak_ptr<PermissionStatusController> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const HelperServiceStatus before = self->helperStatus.get();
  self->registrationProblem.set(std::string());
  auto registerUnit = [controller = self->serviceController_] { controller->register_(); };
  self.reset();
  std::exception_ptr failure;
  try {
    co_await async::offMain(std::move(registerUnit));
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    log()->warning(std::string("Registering the helper failed: ") + error.what());
    failure = std::current_exception();
  }
  self = weak.lock();
  if (!self) co_return;
  if (failure) {
    self->registrationProblem.set(HelperSetupAdvice::registrationFailed(failure));
    if (self->registrationFailed_) self->registrationFailed_(failure, before);
  } else if (self->registrationSucceeded_) {
    self->registrationSucceeded_();
  }
  self.reset();
  co_await refresh(weak);
}

}  // namespace tolvane::app
