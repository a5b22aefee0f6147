#pragma once

#include "frontend/SystemIntegration.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// The state of the helper daemon's systemd unit, as `systemctl is-enabled` reports it; where
// systemd does not run, whether a helper started by hand answers.
struct HelperServiceStatus {
  enum class Kind {
    // The unit exists but is not enabled ("disabled").
    notRegistered,
    // "enabled" or "enabled-runtime".
    enabled,
    // Masked by an administrator ("masked", "masked-runtime"): enabling cannot start it until it
    // is unmasked.
    requiresApproval,
    // No such unit.
    notFound,
    // systemd is not the init system, and a helper started by hand answers on its socket.
    startedByHand,
    // systemd is not the init system, and no helper answers: it has to be started by hand.
    noServiceManager,
    // Any other answer ("static", "linked", "bad", ...), kept in `text`.
    unknown,
  };

  Kind kind = Kind::notRegistered;
  // systemctl's word for an unknown state; empty for the others.
  std::string text{};

  [[nodiscard]] static HelperServiceStatus of(Kind kind) { return HelperServiceStatus{kind, {}}; }
  // The helper can serve: its unit is enabled, or it was started by hand where systemd is absent.
  [[nodiscard]] bool isReady() const { return kind == Kind::enabled || kind == Kind::startedByHand; }
  // Reads `systemctl is-enabled`'s output; its exit status says nothing ("disabled" exits 1).
  [[nodiscard]] static HelperServiceStatus fromIsEnabled(std::string_view standardOutput,
                                                         std::string_view standardError);

  friend bool operator==(const HelperServiceStatus&, const HelperServiceStatus&) = default;
};

[[nodiscard]] std::string_view describe(HelperServiceStatus::Kind kind);

// systemctl refused to enable or restart the unit (or the user dismissed the polkit prompt).
class HelperServiceError : public std::runtime_error {
 public:
  HelperServiceError(std::string operation, std::int32_t exitCode, std::string standardError);

  [[nodiscard]] const std::string& operation() const { return operation_; }
  [[nodiscard]] std::int32_t exitCode() const { return exitCode_; }
  [[nodiscard]] const std::string& standardError() const { return standardError_; }

 private:
  std::string operation_;
  std::int32_t exitCode_;
  std::string standardError_;
};

// Registers and restarts the helper daemon and reads its state. Every call but `systemdRuns` blocks
// (it runs systemctl): the app calls it off the main executor.
class HelperServiceController {
 public:
  virtual ~HelperServiceController() = default;

  [[nodiscard]] virtual HelperServiceStatus status() = 0;
  // Throws HelperServiceError when systemctl fails, std::system_error when it cannot be started.
  virtual void register_() = 0;
  // Restarts the running helper, so it runs the program an update installed. Throws as register_.
  virtual void restart() = 0;
  // Whether systemd is the init system here; where it is not, the helper is started by hand and
  // there is no unit to enable.
  [[nodiscard]] virtual bool systemdRuns() const { return true; }
  // When the helper's present process started; none when it does not run or systemd cannot say.
  [[nodiscard]] virtual std::optional<std::chrono::system_clock::time_point> runningSince() { return std::nullopt; }

 protected:
  HelperServiceController() = default;
  HelperServiceController(const HelperServiceController&) = default;
  HelperServiceController& operator=(const HelperServiceController&) = default;
};

// The helper's unit through systemctl. Reading the state needs no privileges; enabling and
// restarting run behind polkit's prompt (`pkexec systemctl enable --now <unit>`).
class SystemdHelperServiceController final : public HelperServiceController {
 public:
  struct Options {
    std::string unit = frontend::helperServiceUnitName();
    std::string systemctl = "/usr/bin/systemctl";
    // The program that asks for the administrator's consent and runs systemctl as root; empty:
    // systemctl runs directly (the process already has the rights, or a test's scratch root).
    std::string elevator = "/usr/bin/pkexec";
    // `--root=<dir>`: the unit files of an image, not of the running system. Nothing is started
    // or stopped there (no `--now`): systemctl cannot start a unit of an image.
    std::optional<std::filesystem::path> root{};
    // Present while systemd is the init system (sd_booted's test); with `root`, inside that root.
    std::filesystem::path systemdRuntimeDirectory = "/run/systemd/system";
    // The unit file installed with the app (<datadir>/tolvane). When systemd's search path does not
    // reach the installation (a prefix other than /usr or /usr/local), registration enables this
    // copy by its absolute path, and systemctl links it into /etc/systemd/system. With `root`, a
    // path inside that root.
    std::optional<std::filesystem::path> installedUnitFile{};
  };

  SystemdHelperServiceController(std::shared_ptr<ProcessRunner> runner, Options options);
  // The installed unit file beside the app's resources.
  [[nodiscard]] static Options standardOptions();

  [[nodiscard]] HelperServiceStatus status() override;
  // Enables (and starts) the unit; when systemd does not know it, the installed copy.
  void register_() override;
  // `systemctl restart` behind the prompt. An image's root without a prompting program has nothing
  // running to restart: nothing is run.
  void restart() override;
  [[nodiscard]] bool systemdRuns() const override;
  // The unit's ExecMainStartTimestamp; none under `root`.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> runningSince() override;

  // The argument vectors, as they run.
  [[nodiscard]] std::vector<std::string> statusCommand() const;
  [[nodiscard]] std::vector<std::string> changeCommand(std::string_view verb, const std::string& unitOrPath) const;
  [[nodiscard]] std::vector<std::string> startTimeCommand() const;
  // "ExecMainStartTimestamp=@<unix seconds>" as `systemctl show --timestamp=unix` writes it; none
  // for an empty value (the unit does not run) or anything else.
  [[nodiscard]] static std::optional<std::chrono::system_clock::time_point> startTimeFrom(std::string_view output);

 private:
  void change(std::string_view verb, const std::string& unitOrPath);

  std::shared_ptr<ProcessRunner> runner_;
  Options options_;
};

}  // namespace tolvane::app
