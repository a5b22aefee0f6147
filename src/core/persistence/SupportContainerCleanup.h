#pragma once

#include "core/persistence/ContainerFileOperations.h"
#include "util/DateTime.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Disposes of a support container that is no longer wanted: deletes it, or moves it aside into
// the "recovered" folder when it may hold the only copy of the volume's newest content (a saved
// snapshot that never made it back into the folder).
namespace SupportContainerCleanup {

class Outcome {
 public:
  enum class Case { quarantined, nothingToClean, removed };

  [[nodiscard]] static Outcome quarantined(std::filesystem::path at) { return {Case::quarantined, std::move(at)}; }
  [[nodiscard]] static Outcome nothingToClean() { return {Case::nothingToClean, {}}; }
  [[nodiscard]] static Outcome removed() { return {Case::removed, {}}; }

  [[nodiscard]] Case kind() const { return case_; }
  // Where the container went; empty unless quarantined.
  [[nodiscard]] const std::filesystem::path& quarantinedAt() const { return location_; }
  // Where the saved content of a quarantined container is: its snapshot folder, or the container
  // itself when it has none (any more); none unless quarantined. Looks at the disk.
  [[nodiscard]] std::optional<std::filesystem::path> savedCopy() const;

  bool operator==(const Outcome&) const = default;

 private:
  Outcome(Case kind, std::filesystem::path location) : case_(kind), location_(std::move(location)) {}
  Case case_;
  std::filesystem::path location_;
};

// Removes a folder with raised privileges (for example `privilegedRemovalCommand` run through
// sudo); throws on failure.
using PrivilegedRemove = std::function<void(const std::filesystem::path& folder)>;

// Quarantine when the container's "snapshot" lists at least one entry and "restore-pending.json"
// or "mirror-pending.json" is in the container; otherwise remove it. A quarantined container goes
// to `recoveredRoot`/<base>-<yyyyMMdd-HHmmss in local time>[-n], <base> being the volume name
// ("/" made "-", NULs dropped) or, without a name, the container's name less ".noindex".
// When the removal is refused for lack of permission and `privilegedRemove` is given, it removes
// the container instead. Throws the std::system_error of the failing operation (or whatever
// `privilegedRemove` throws); a failed quarantine leaves the container where it was.
[[nodiscard]] Outcome cleanUpOrQuarantine(const std::filesystem::path& containerDir,
                                          const std::filesystem::path& recoveredRoot, std::string_view volumeName,
                                          Timestamp now, ContainerFileOperations& files = ContainerFileOperations::live(),
                                          const PrivilegedRemove& privilegedRemove = nullptr);

// The quarantine folder's time stamp: `now` in the current local time zone as "yyyyMMdd-HHmmss".
[[nodiscard]] std::string quarantineTimeStamp(Timestamp now);

// EPERM or EACCES, directly or as the nested cause of the error.
[[nodiscard]] bool isPermissionError(const std::exception_ptr& error);

// The argument vector that removes `folder` and everything in it without following symlinks and
// without a shell: {"/usr/bin/rm", "-rf", "--", folder}.
[[nodiscard]] std::vector<std::string> privilegedRemovalCommand(const std::filesystem::path& folder);

}  // namespace SupportContainerCleanup
}  // namespace tolvane
