#pragma once

#include "app/state/HelperServiceController.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "frontend/SystemIntegration.h"
#include "observability/Log.h"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvane::app {

// Whether the app may go on: the helper daemon's unit is enabled, and the helper proved it has
// its privileges (it read a root-only file) or the user chose to go on without that proof. Read by
// the launch sequence, the onboarding sheet, the main window and the tray panel. Main executor only.
class PermissionStatusController final : public std::enable_shared_from_this<PermissionStatusController>,
                                         LoggerInjectable<PermissionStatusController> {
 public:
  static constexpr std::string_view kLogTag = "PermissionStatusController";

  // Calls its argument on every activation of the app (the Qt edge: the application becoming
  // active). Called once.
  using ActivationSubscription = std::function<void(std::function<void()> onActivated)>;
  // Told when registering the helper failed (the error reporter, once there is one).
  using RegistrationFailureHandler = std::function<void(std::exception_ptr)>;

  // `bypass`: skip every check (preview and test launch modes).
  [[nodiscard]] static std::shared_ptr<PermissionStatusController> make(
      async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
      std::shared_ptr<frontend::VolumeBackend> volumeBackend, bool bypass);

  ObservableValue<HelperServiceStatus> helperStatus{HelperServiceStatus::of(HelperServiceStatus::Kind::notRegistered)};
  ObservableValue<bool> fdaGranted{false};
  // Set by the onboarding sheet; never reset here.
  ObservableValue<bool> userOverrodeFDA{false};
  ObservableValue<bool> isRefreshing{false};
  ObservableValue<bool> didInitialProbe;
  ObservableValue<bool> activationObserverInstalled{false};

  [[nodiscard]] bool bypass() const { return bypass_; }
  // Bypassed, or the unit enabled and the privilege probe passed or overridden.
  [[nodiscard]] bool allGranted() const;

  // Reads the unit's state and, when it is enabled, asks the helper to prove its privileges. A
  // probe that fails leaves `fdaGranted` as it was. Never fails. Nothing when bypassed.
  [[nodiscard]] async::Task<void> refresh();
  // From then on every activation of the app refreshes while not everything is granted. Once only;
  // nothing when bypassed.
  void installActivationObserver(const ActivationSubscription& subscribe);
  // The onboarding's helper button: enables the unit behind the administrator's prompt, then
  // refreshes. A refusal is logged and handed to the failure handler.
  [[nodiscard]] async::Task<void> openLoginItemsSettings();

  void setRegistrationFailureHandler(RegistrationFailureHandler handler) { registrationFailed_ = std::move(handler); }

 private:
  PermissionStatusController(async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
                             std::shared_ptr<frontend::VolumeBackend> volumeBackend, bool bypass);
  static async::Task<void> refresh(std::weak_ptr<PermissionStatusController> weak);
  static async::Task<void> refreshIfNeeded(std::weak_ptr<PermissionStatusController> weak);
  static async::Task<void> registerThenRefresh(std::weak_ptr<PermissionStatusController> weak);

  async::Executor& executor_;
  std::shared_ptr<HelperServiceController> serviceController_;
  std::shared_ptr<frontend::VolumeBackend> volumeBackend_;
  const bool bypass_;
  RegistrationFailureHandler registrationFailed_;
};

}  // namespace tolvane::app
