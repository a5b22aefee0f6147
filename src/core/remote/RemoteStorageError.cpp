/*
 * Builds the errors of remote setup and turns them into user text and telemetry. Each factory
 * stores a case with its details, and the constructor derives the what() text from them. For a
 * failed verification, the message and the telemetry reason are both worked out on demand from the
 * stored rclone output through the same classifier, so they agree on the cause.
 */
#include "core/remote/RemoteStorageError.h"

#include "core/rclone/RCloneOutput.h"

namespace tolvane {
namespace {

// These strings are sent as the telemetry "reason", so renaming one changes the reported values.
std::string_view verificationReason(VerificationFailureKind kind) {
  switch (kind) {
    case VerificationFailureKind::hostNotFound: return "hostNotFound";
    case VerificationFailureKind::invalidCredentials: return "invalidCredentials";
    case VerificationFailureKind::noConnection: return "noConnection";
    case VerificationFailureKind::bucketNotFound: return "bucketNotFound";
    case VerificationFailureKind::other: return "other";
  }
  return "other";
}

// The output is first reduced by rcloneErrorText; classifying the raw text in one place only could
// make message and telemetry differ.
VerificationFailureKind classify(const std::string& stderrText) {
  return classifyVerificationFailure(rcloneErrorText(stderrText));
}

}  // namespace

RemoteStorageError::RemoteStorageError(Case kind, std::int32_t exitCode, std::string remoteName,
                                       std::string stderrText)
    : case_(kind), exitCode_(exitCode), remoteName_(std::move(remoteName)), stderr_(std::move(stderrText)) {
  // Needs the members above to be set already. The dereference relies on errorDescription
  // returning text for each Case, so a new case must have its own text there.
  setWhat(*errorDescription());
}

RemoteStorageError RemoteStorageError::configCreateFailed(std::int32_t exitCode, std::string stderrText) {
  return RemoteStorageError(Case::configCreateFailed, exitCode, {}, std::move(stderrText));
}

RemoteStorageError RemoteStorageError::verificationFailed(std::string remoteName, std::string stderrText) {
  // The exit status is not kept: exitCode() is 0 for this error although rclone ended with another
  // value.
  return RemoteStorageError(Case::verificationFailed, 0, std::move(remoteName), std::move(stderrText));
}

RemoteStorageError RemoteStorageError::rcloneOutputUnreadable() {
  return RemoteStorageError(Case::rcloneOutputUnreadable, 0, {}, {});
}

RemoteStorageError RemoteStorageError::pathHoldsData(std::string location, std::size_t objectCount,
                                                    std::vector<std::string> examples) {
  RemoteStorageError error(Case::pathHoldsData, 0, {}, std::move(location));
  error.objectCount_ = objectCount;
  error.examples_ = std::move(examples);
  // The constructor made its text while the count was 0 and the examples were empty, so what() has
  // to be set again now that both are known.
  error.setWhat(*error.errorDescription());
  return error;
}

std::string RemoteStorageError::remoteConnectionMessage(const std::string& remoteName, const std::string& stderrText) {
  switch (classify(stderrText)) {
    case VerificationFailureKind::hostNotFound: return "No such host. Check the endpoint address.";
    case VerificationFailureKind::invalidCredentials: return std::string(accessRefusedMessage);
    case VerificationFailureKind::bucketNotFound: return "Bucket does not exist. Check the bucket name.";
    case VerificationFailureKind::noConnection:
      return "No connection. Check your network connection and that the endpoint is reachable.";
    // An unrecognised cause falls through to the general text, the only one that names the remote.
    case VerificationFailureKind::other: break;
  }
  return "Could not reach the remote \u201c" + remoteName + "\u201d. Check the bucket and credentials.";
}

std::optional<std::string> RemoteStorageError::errorDescription() const {
  switch (case_) {
    case Case::configCreateFailed:
      return "Configuring the remote failed (exit " + std::to_string(exitCode_) + "). " + stderr_;
    case Case::verificationFailed:
      return remoteConnectionMessage(remoteName_, stderr_);
    case Case::rcloneOutputUnreadable:
      return "rclone\u2019s output could not be read, so the result is unknown. Please try again.";
    case Case::pathHoldsData: {
      // The location travels in the error-output field: this case has no rclone output.
      std::string names;
      for (const auto& example : examples_) names += (names.empty() ? "" : ", ") + example;
      // The ellipsis shows that names were left out: five objects with the examples a, b and c
      // give "a, b, c, …", while two objects with two examples give "a, b".
      if (objectCount_ > examples_.size()) names += ", \u2026";
      return "The bucket path \u201c" + stderr_ + "\u201d already holds " + std::to_string(objectCount_) +
             (objectCount_ == 1 ? " object" : " objects") + " (" + names +
             ") that this volume did not save; its next save would replace them with the volume\u2019s "
             "content. Choose an empty path, or pass --force to replace them.";
    }
  }
  return std::nullopt;
}

// Only the exit code, the classified reason or the object count is reported. rclone's output, the
// remote name, the location and the object names stay out, as they can identify a user's data.
std::optional<TelemetryProperties> RemoteStorageError::telemetryProperties() const {
  switch (case_) {
    case Case::configCreateFailed: return TelemetryProperties{{"exit_code", std::int64_t{exitCode_}}};
    case Case::verificationFailed:
      return TelemetryProperties{{"reason", std::string(verificationReason(classify(stderr_)))}};
    case Case::pathHoldsData: return TelemetryProperties{{"object_count", static_cast<std::int64_t>(objectCount_)}};
    // An unreadable result has no detail to report, so no properties are returned.
    case Case::rcloneOutputUnreadable: break;
  }
  return std::nullopt;
}

// The names repeat the enumerators, so a new Case needs an entry here; otherwise it would be
// reported as rcloneOutputUnreadable.
std::string_view RemoteStorageError::caseName() const {
  switch (case_) {
    case Case::configCreateFailed: return "configCreateFailed";
    case Case::verificationFailed: return "verificationFailed";
    case Case::rcloneOutputUnreadable: return "rcloneOutputUnreadable";
    case Case::pathHoldsData: return "pathHoldsData";
  }
  return "rcloneOutputUnreadable";
}

}  // namespace tolvane
