#pragma once

#include "app/state/HelperServiceController.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "frontend/SystemIntegration.h"
#include "frontend/VolumeMounting.h"
#include "observability/Log.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::app {

// Whether the app may go on: the helper daemon's unit is enabled (where systemd does not run: a
// helper started by hand answers), and the helper proved it has its privileges (it read a root-only
// file) or the user chose to go on without that proof. Read by the launch sequence, the onboarding
// sheet, the main window and the tray panel. Main executor only.
class PermissionStatusController final : public std::enable_shared_from_this<PermissionStatusController>,
                                         LoggerInjectable<PermissionStatusController> {
 public:
  static constexpr std::string_view kLogTag = "PermissionStatusController";

  // Calls its argument on every activation of the app (the Qt edge: the application becoming
  // active). Called once.
  using ActivationSubscription = std::function<void(std::function<void()> onActivated)>;
  // Told when registering the helper failed: the failure, and the unit's state before the attempt.
  using RegistrationFailureHandler = std::function<void(std::exception_ptr, HelperServiceStatus before)>;
  // Told when registering the helper succeeded (the registrar then checks that it answers).
  using RegistrationSuccessHandler = std::function<void()>;

  // `bypass`: skip every check (preview and test launch modes).
  [[nodiscard]] static std::shared_ptr<PermissionStatusController> make(
      async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
      std::shared_ptr<frontend::VolumeMounting> volumeBackend, bool bypass);

  ObservableValue<HelperServiceStatus> helperStatus{HelperServiceStatus::of(HelperServiceStatus::Kind::notRegistered)};
  ObservableValue<bool> fdaGranted{false};
  // Set by the onboarding sheet; never reset here.
  ObservableValue<bool> userOverrodeFDA{false};
  ObservableValue<bool> isRefreshing{false};
  ObservableValue<bool> didInitialProbe;
  ObservableValue<bool> activationObserverInstalled{false};
  // What the last failed "Enable Helper Service" means and what to do (HelperSetupAdvice); empty
  // when the last attempt succeeded or none failed.
  ObservableValue<std::string> registrationProblem{std::string()};

  [[nodiscard]] bool bypass() const { return bypass_; }
  // Bypassed, or the helper ready (HelperServiceStatus::isReady) and the privilege probe passed or
  // overridden.
  [[nodiscard]] bool allGranted() const;

  // Reads the unit's state and, when it is enabled, asks the helper to prove its privileges. Where
  // systemd does not run, the probe alone decides: answered, the helper was started by hand. A
  // probe that fails leaves `fdaGranted` as it was. Never fails. Nothing when bypassed.
  [[nodiscard]] async::Task<void> refresh();
  // The same without showing it (`isRefreshing` stays as it is): the launch's look while it waits.
  [[nodiscard]] async::Task<void> refreshQuietly();
  // From then on every activation of the app refreshes while not everything is granted. Once only;
  // nothing when bypassed.
  void installActivationObserver(const ActivationSubscription& subscribe);
  // The onboarding's helper button: enables the unit behind the administrator's prompt, then
  // refreshes. A refusal is logged, explained in `registrationProblem` and handed to the failure
  // handler; a success goes to the success handler.
  [[nodiscard]] async::Task<void> openLoginItemsSettings();

  void setRegistrationFailureHandler(RegistrationFailureHandler handler) { registrationFailed_ = std::move(handler); }
  void setRegistrationSuccessHandler(RegistrationSuccessHandler handler) { registrationSucceeded_ = std::move(handler); }

 private:
  PermissionStatusController(async::Executor& executor, std::shared_ptr<HelperServiceController> serviceController,
                             std::shared_ptr<frontend::VolumeMounting> volumeBackend, bool bypass);
  async::Task<void> runRefresh(bool shown);
  async::Task<void> refreshIfNeeded();
  async::Task<void> registerThenRefresh();

  async::Executor& executor_;
  std::shared_ptr<HelperServiceController> serviceController_;
  std::shared_ptr<frontend::VolumeMounting> volumeBackend_;
  const bool bypass_;
  RegistrationFailureHandler registrationFailed_;
  RegistrationSuccessHandler registrationSucceeded_;
  // Last: the refreshes stop before the rest goes.
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
