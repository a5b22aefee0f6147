#pragma once

#include "util/Uuid.h"
#include "helper/ConsoleUser.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::helper {

inline constexpr std::string_view kHelperModeKey = "TOLVANE_HELPER_MODE";
inline constexpr std::string_view kSaveModeValue = "external-unmount-save";
inline constexpr std::string_view kReadModeValue = "external-unmount-read";

// Exit statuses of the children.
inline constexpr int kChildDone = 0;
inline constexpr int kChildWorkFailed = 1;
inline constexpr int kReadChildRepositoryFailed = 2;
inline constexpr int kChildInvalidRequest = 78;  // also a failed privilege drop

// Where a save job finds a volume that could not be put back on its path: the daemon hands the
// job the volume's detached clone at this descriptor (and no other descriptor of its own).
inline constexpr int kSaveSourceDescriptor = 3;
inline constexpr std::string_view kSaveSourceKey = "TOLVANE_HELPER_SOURCE_FD";

// What a save-job child is asked to do.
struct ExternalUnmountSaveRequest {
  ConsoleUser user;
  Uuid volumeID;
  std::string rclonePath;
  // Set (always to kSaveSourceDescriptor) when the job saves from the detached volume it inherited
  // there instead of from the mount path, and so must leave the path alone.
  std::optional<int> sourceDescriptor = std::nullopt;

  // TOLVANE_HELPER_VOLUME_ID (a UUID), the user variables and TOLVANE_HELPER_RCLONE, and
  // TOLVANE_HELPER_SOURCE_FD when present; none when any is missing or malformed (a source other
  // than kSaveSourceDescriptor included).
  [[nodiscard]] static std::optional<ExternalUnmountSaveRequest> fromEnvironment(const Environment& environment);
  // `base` with the mode, the volume, rclone and the user variables set (replacing any there).
  [[nodiscard]] Environment childEnvironment(Environment base) const;

  friend bool operator==(const ExternalUnmountSaveRequest&, const ExternalUnmountSaveRequest&) = default;
};

struct ExternalUnmountReadRequest {
  ConsoleUser user;

  // `base` with the read mode and the user variables set.
  [[nodiscard]] Environment childEnvironment(Environment base) const;

  friend bool operator==(const ExternalUnmountReadRequest&, const ExternalUnmountReadRequest&) = default;
};

struct DaemonMode {
  friend bool operator==(DaemonMode, DaemonMode) = default;
};
struct InvalidSaveRequest {
  friend bool operator==(InvalidSaveRequest, InvalidSaveRequest) = default;
};
struct InvalidReadRequest {
  friend bool operator==(InvalidReadRequest, InvalidReadRequest) = default;
};

// The program's mode, from TOLVANE_HELPER_MODE: none or any unknown value is the daemon.
using HelperMode =
    std::variant<ExternalUnmountReadRequest, ExternalUnmountSaveRequest, DaemonMode, InvalidSaveRequest, InvalidReadRequest>;

[[nodiscard]] HelperMode helperModeFromEnvironment(const Environment& environment);

}  // namespace tolvane::helper
