#pragma once

#include "observability/TolvaneError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

// Setting up an rclone remote failed. The error output is rclone's own, with the secrets of the
// remote masked.
class RemoteStorageError final : public TolvaneError {
 public:
  enum class Case { configCreateFailed, verificationFailed, rcloneOutputUnreadable, pathHoldsData };

  // "rclone config create" ended with a non-zero status.
  [[nodiscard]] static RemoteStorageError configCreateFailed(std::int32_t exitCode, std::string stderrText);
  // The verifying listing ended with a non-zero status.
  [[nodiscard]] static RemoteStorageError verificationFailed(std::string remoteName, std::string stderrText);
  // An rclone run ended but its output could not be read, so its outcome is unknown.
  [[nodiscard]] static RemoteStorageError rcloneOutputUnreadable();

  // The bucket path holds objects that are not this volume's last save, and replacing them was
  // not approved.
  [[nodiscard]] static RemoteStorageError pathHoldsData(std::string location, std::size_t objectCount,
                                                        std::vector<std::string> examples);

  [[nodiscard]] Case kind() const { return case_; }
  [[nodiscard]] std::int32_t exitCode() const { return exitCode_; }
  [[nodiscard]] const std::string& remoteName() const { return remoteName_; }
  [[nodiscard]] const std::string& stderrText() const { return stderr_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  // {"exit_code": N} for configCreateFailed, {"reason": the classified cause} for verificationFailed.
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "RemoteStorageError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // The text of a failed verification, chosen by classifying rclone's error output.
  [[nodiscard]] static std::string remoteConnectionMessage(const std::string& remoteName,
                                                           const std::string& stderrText);

  bool operator==(const RemoteStorageError& other) const {
    return case_ == other.case_ && exitCode_ == other.exitCode_ && remoteName_ == other.remoteName_ &&
           stderr_ == other.stderr_ && objectCount_ == other.objectCount_ && examples_ == other.examples_;
  }

 private:
  RemoteStorageError(Case kind, std::int32_t exitCode, std::string remoteName, std::string stderrText);

  Case case_;
  std::int32_t exitCode_ = 0;
  std::string remoteName_;
  std::string stderr_;
  std::size_t objectCount_ = 0;
  std::vector<std::string> examples_;
};

}  // namespace tolvane
