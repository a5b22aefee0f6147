#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/HelperServiceController.h"
#include "app/state/NotificationBroadcasting.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "frontend/HelperCalls.h"
#include "frontend/SystemIntegration.h"
#include "observability/Log.h"
#include "observability/TolvaneError.h"
#include "platform/ProcessRunner.h"
#include "usecases/ErrorReporting.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::app {

// Why the helper could not be made ready at launch. The registrar shows the text in its own alert
// and reports the error silently.
class HelperRegistrationError final : public TolvaneError {
 public:
  struct RegisterFailed {
    static constexpr std::string_view kName = "registerFailed";
    std::string underlyingDescription;
    std::string statusBefore;
    bool operator==(const RegisterFailed&) const = default;
  };
  struct PostRegisterInactive {
    static constexpr std::string_view kName = "postRegisterInactive";
    std::string status;
    bool operator==(const PostRegisterInactive&) const = default;
  };
  struct LivenessProbeFailed {
    static constexpr std::string_view kName = "livenessProbeFailed";
    std::int64_t timeoutSeconds = 0;
    bool operator==(const LivenessProbeFailed&) const = default;
  };
  // Restarting the helper after an update was refused or failed; the old program serves on.
  struct RestartFailed {
    static constexpr std::string_view kName = "restartFailed";
    std::string underlyingDescription;
    bool operator==(const RestartFailed&) const = default;
  };
  using Case = std::variant<RegisterFailed, PostRegisterInactive, LivenessProbeFailed, RestartFailed>;

  explicit HelperRegistrationError(Case value);

  [[nodiscard]] const Case& value() const { return value_; }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "HelperRegistrationError"; }
  [[nodiscard]] std::string_view caseName() const override;

  bool operator==(const HelperRegistrationError& other) const { return value_ == other.value_; }

  // The alert texts.
  [[nodiscard]] static std::string registerFailedText(std::string_view underlyingDescription);
  [[nodiscard]] static std::string postRegisterText();
  [[nodiscard]] static std::string unreachableText();

 private:
  Case value_;
};

// What systemd says about the helper's unit after the helper stopped answering.
struct HelperDiagnostics {
  // The unit's restart count (NRestarts).
  std::optional<std::string> launchdRuns{};
  // How the last run ended (Result, else ExecMainStatus).
  std::optional<std::string> launchdLastExit{};
  friend bool operator==(const HelperDiagnostics&, const HelperDiagnostics&) = default;
};

// Checks, once per launch, the helper's unit and that the helper answers, and restarts the helper
// (one administrator's prompt) when an update replaced its program since it started. Enabling a
// unit that is not enabled is left to the setup window, where the user sees why the prompt comes
// (`confirmRegistration` then checks the result). What the user must do about a failure goes into
// `alertMessage` and raises `showingAlert` (the main window's "Helper Tool Required" alert); every
// failure is also reported silently. Main executor only.
class HelperRegistrar final : LoggerInjectable<HelperRegistrar> {
 public:
  static constexpr std::string_view kLogTag = "HelperRegistrar";
  static constexpr std::chrono::seconds kProbeTimeout{5};
  static constexpr int kProbeAttempts = 3;

  struct Services {
    std::shared_ptr<ErrorReporting> errorReporter;
    std::shared_ptr<HelperServiceController> serviceController;
    frontend::HelperPing livenessProbe;
    // Runs `systemctl show` for the diagnostics.
    std::shared_ptr<ProcessRunner> processRunner;
    // The shared preferences, where the helper's fingerprint is kept.
    std::shared_ptr<AppDefaults> defaults;
    // The helper program whose size and time make the fingerprint.
    std::filesystem::path helperExecutable;
    // Says why the administrator's prompt comes when an update restarts the helper; none: nothing.
    std::shared_ptr<NotificationBroadcasting> notifier{};
    std::string unit = frontend::helperServiceUnitName();
    std::string systemctl = "/usr/bin/systemctl";
  };

  [[nodiscard]] static std::shared_ptr<HelperRegistrar> make(async::Executor& executor, Services services);

  ObservableValue<bool> showingAlert{false};
  ObservableValue<std::string> alertMessage{std::string()};

  // The whole check: status, the restart after an update, liveness and diagnostics. Never fails.
  [[nodiscard]] async::Task<void> checkAtLaunch();
  // After the setup window enabled the unit: its state a moment later, then the liveness check.
  [[nodiscard]] async::Task<void> confirmRegistration();
  // The setup window's enabling failed (the window explains it): reported silently.
  void reportRegistrationFailure(const std::exception_ptr& failure, const HelperServiceStatus& before);

  // The program's present fingerprint when it differs from the stored one: the helper must be
  // restarted, and the caller stores it once it was. With nothing stored (a first launch) the
  // present one is stored and none returned; an unreadable program counts as unchanged.
  std::optional<std::string> changedHelperFingerprint();

  // The helper program that belongs to the app at `appExecutable`: in a build tree
  // (<build>/src/app/Tolvane) the helper built beside it, otherwise the installed one.
  [[nodiscard]] static std::filesystem::path helperExecutableFor(const std::filesystem::path& appExecutable);
  // "notRegistered", "enabled", "requiresApproval", "notFound" or "unknown(<systemctl's word>)".
  [[nodiscard]] static std::string statusDescription(const HelperServiceStatus& status);
  // "<size>-<seconds since 2001-01-01 UTC>"; none when the file cannot be read.
  [[nodiscard]] static std::optional<std::string> fingerprint(const std::filesystem::path& file);
  // A number of seconds as its shortest round-trip decimal form, with ".0" when whole.
  [[nodiscard]] static std::string formatSeconds(double seconds);
  // The value of `key` in `systemctl show` output ("Key=Value" lines); none when no line has it.
  [[nodiscard]] static std::optional<std::string> systemctlValue(std::string_view key, std::string_view output);
  // The diagnostics from a finished `systemctl show` run (none when it could not be run).
  [[nodiscard]] static HelperDiagnostics diagnosticsFrom(const std::optional<std::string>& showOutput);
  // Whether a helper that started at `started` runs the program last changed at `programChanged`
  // (whole seconds: systemd gives no finer start time).
  [[nodiscard]] static bool runsProgramOf(std::chrono::system_clock::time_point started,
                                          std::chrono::system_clock::time_point programChanged);
  [[nodiscard]] std::vector<std::string> diagnosticsArguments() const;

 private:
  HelperRegistrar(async::Executor& executor, Services services);

  async::Task<void> check();
  async::Task<void> restartForUpdate(std::string fingerprint);
  async::Task<void> confirm();
  async::Task<void> verifyLiveness();
  static async::Task<HelperServiceStatus> readStatus(std::shared_ptr<HelperServiceController> controller);
  async::Task<HelperDiagnostics> diagnostics();

  void reportSilently(const HelperRegistrationError& error, const std::string& contextName,
                      const OptionalProperties& tags);
  void raiseAlert(std::string message);

  async::Executor& executor_;
  Services services_;
  // Last: the checks stop before the rest goes.
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
