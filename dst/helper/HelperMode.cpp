/*
 * Reads from environment variables which mode the process runs in, and writes the same variables
 * for a child process. helperModeFromEnvironment picks the mode, and the save request parses its
 * own fields. Reader and writers share their keys, so a key must be changed on both sides
 * together.
 */
#include "helper/HelperMode.h"

namespace tolvane::helper {

// The id must parse, and the user and the rclone path must be present; the source is optional, but
// a wrong one voids the whole request.
std::optional<ExternalUnmountSaveRequest> ExternalUnmountSaveRequest::fromEnvironment(const Environment& environment) {
  const auto id = environment.find("TOLVANE_HELPER_VOLUME_ID");
  if (id == environment.end()) return std::nullopt;
  const auto volumeID = Uuid::parse(id->second);
  if (!volumeID) return std::nullopt;
  auto user = ConsoleUser::fromEnvironment(environment);
  if (!user) return std::nullopt;
  const auto rclone = environment.find("TOLVANE_HELPER_RCLONE");
  if (rclone == environment.end()) return std::nullopt;
  ExternalUnmountSaveRequest request{std::move(*user), *volumeID, rclone->second};
  if (const auto source = environment.find(std::string(kSaveSourceKey)); source != environment.end()) {
    // Only the one descriptor the daemon hands over: never one the job happens to hold.
    if (source->second != std::to_string(kSaveSourceDescriptor)) return std::nullopt;
    request.sourceDescriptor = kSaveSourceDescriptor;
  }
  return request;
}

Environment ExternalUnmountSaveRequest::childEnvironment(Environment base) const {
  base[std::string(kHelperModeKey)] = std::string(kSaveModeValue);
  base["TOLVANE_HELPER_VOLUME_ID"] = volumeID.string();
  base["TOLVANE_HELPER_RCLONE"] = rclonePath;
  if (sourceDescriptor) {
    base[std::string(kSaveSourceKey)] = std::to_string(*sourceDescriptor);
  } else {
    // The base may carry this key already; left in, the child would take it for a descriptor
    // handed over to it.
    base.erase(std::string(kSaveSourceKey));
  }
  user.addToEnvironment(base);
  return base;
}

Environment ExternalUnmountReadRequest::childEnvironment(Environment base) const {
  base[std::string(kHelperModeKey)] = std::string(kReadModeValue);
  user.addToEnvironment(base);
  return base;
}

HelperMode helperModeFromEnvironment(const Environment& environment) {
  const auto mode = environment.find(std::string(kHelperModeKey));
  if (mode == environment.end()) return DaemonMode{};
  if (mode->second == kSaveModeValue) {
    if (auto request = ExternalUnmountSaveRequest::fromEnvironment(environment)) return *request;
    // A save request with broken fields gets a result of its own, so that it is not taken for the
    // daemon.
    return InvalidSaveRequest{};
  }
  if (mode->second == kReadModeValue) {
    if (auto user = ConsoleUser::fromEnvironment(environment)) return ExternalUnmountReadRequest{*user};
    return InvalidReadRequest{};
  }
  return DaemonMode{};
}

}  // namespace tolvane::helper
