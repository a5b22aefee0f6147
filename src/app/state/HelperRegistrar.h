#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/HelperServiceController.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "frontend/HelperConnection.h"
#include "observability/Log.h"
#include "observability/TolvaneError.h"
#include "platform/ProcessRunner.h"
#include "usecases/ErrorReporting.h"

#include <cstdint>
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
    bool quarantined = false;
    bool operator==(const LivenessProbeFailed&) const = default;
  };
  struct UnregisterFailed {
    static constexpr std::string_view kName = "unregisterFailed";
    std::string underlyingDescription;
    bool operator==(const UnregisterFailed&) const = default;
  };
  using Case = std::variant<RegisterFailed, PostRegisterInactive, LivenessProbeFailed, UnregisterFailed>;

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
  [[nodiscard]] static std::string quarantineText();
  [[nodiscard]] static std::string unreachableText();

 private:
  Case value_;
};

// What systemd says about the helper's unit after the helper stopped answering.
struct HelperDiagnostics {
  bool quarantineAwaitingApproval = false;
  // The unit's restart count (NRestarts).
  std::optional<std::string> launchdRuns{};
  // How the last run ended (Result, else ExecMainStatus).
  std::optional<std::string> launchdLastExit{};
  friend bool operator==(const HelperDiagnostics&, const HelperDiagnostics&) = default;
};

// Makes sure, once per launch, that the helper's unit is enabled, enables it again when the helper
// program changed since the last launch, and that the helper answers. What the user must do about
// a failure goes into `alertMessage` and raises `showingAlert` (the main window's "Helper Tool
// Required" alert); every failure is also reported silently. Main executor only.
class HelperRegistrar final : public std::enable_shared_from_this<HelperRegistrar>,
                              LoggerInjectable<HelperRegistrar> {
 public:
  static constexpr std::string_view kLogTag = "HelperRegistrar";
  static constexpr std::chrono::seconds kProbeTimeout{5};
  static constexpr int kProbeAttempts = 3;

  // The attribute that marks a downloaded program awaiting the user's approval; none where the
  // system keeps no such mark (Linux).
  using QuarantineReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

  struct Services {
    std::shared_ptr<ErrorReporting> errorReporter;
    std::shared_ptr<HelperServiceController> serviceController;
    HelperLivenessProbe livenessProbe;
    // Runs `systemctl show` for the diagnostics.
    std::shared_ptr<ProcessRunner> processRunner;
    // The shared preferences, where the helper's fingerprint is kept.
    std::shared_ptr<AppDefaults> defaults;
    // The helper program whose size and time make the fingerprint.
    std::filesystem::path helperExecutable;
    QuarantineReader quarantineReader = &HelperRegistrar::readQuarantineAttribute;
    std::string unit = frontend::helperServiceUnitName();
    std::string systemctl = "/usr/bin/systemctl";
  };

  [[nodiscard]] static std::shared_ptr<HelperRegistrar> make(async::Executor& executor, Services services);

  ObservableValue<bool> showingAlert{false};
  ObservableValue<std::string> alertMessage{std::string()};

  // The whole check: status, (re-)registration, liveness and diagnostics. Never fails.
  [[nodiscard]] async::Task<void> checkAtLaunch();

  // True when a fingerprint was stored before and differs from the program's present one. Stores
  // the present one first; an unreadable program counts as unchanged and stores nothing.
  bool helperBinaryChanged();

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
  // Whether a quarantine record's flags (its first ";" field, hexadecimal) lack the approved bit.
  [[nodiscard]] static bool isAwaitingQuarantineApproval(std::string_view value);
  // Linux keeps no quarantine mark: always none.
  [[nodiscard]] static std::optional<std::string> readQuarantineAttribute(const std::filesystem::path& file);
  // The diagnostics from a finished `systemctl show` run (none when it could not be run).
  [[nodiscard]] static HelperDiagnostics diagnosticsFrom(const std::optional<std::string>& showOutput,
                                                         bool quarantineAwaitingApproval);
  [[nodiscard]] std::vector<std::string> diagnosticsArguments() const;

 private:
  HelperRegistrar(async::Executor& executor, Services services);

  static async::Task<void> check(std::weak_ptr<HelperRegistrar> weak);
  static async::Task<void> reregister(std::weak_ptr<HelperRegistrar> weak);
  static async::Task<void> registerHelper(std::weak_ptr<HelperRegistrar> weak);
  static async::Task<void> verifyLiveness(std::weak_ptr<HelperRegistrar> weak);
  static async::Task<HelperServiceStatus> readStatus(std::shared_ptr<HelperServiceController> controller);
  static async::Task<HelperDiagnostics> diagnostics(std::weak_ptr<HelperRegistrar> weak);

  void reportSilently(const HelperRegistrationError& error, const std::string& contextName,
                      const OptionalProperties& tags);
  void raiseAlert(std::string message);

  async::Executor& executor_;
  Services services_;
};

}  // namespace tolvane::app
