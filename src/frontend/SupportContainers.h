#pragma once

#include "util/DateTime.h"
#include "util/Uuid.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::frontend {

// The per-volume support containers (saved snapshots, pending-sync markers, rclone logs) under
// "sync" in the data directory, and the disposal of one whose volume is gone.

// "<data directory>/sync", where the containers lie; throws when there is no data directory.
[[nodiscard]] std::filesystem::path supportContainersRoot();
// "<data directory>/recovered", where a container that may hold unrestored content is moved.
[[nodiscard]] std::filesystem::path recoveredContainersRoot();
// The volume whose container a folder of that name is; none for a name that is no container's.
[[nodiscard]] std::optional<Uuid> containerVolumeId(std::string_view folderName);

// What disposing of a container did, and where a quarantined one went (empty otherwise).
struct ContainerDisposal {
  enum class Kind { nothingToClean, removed, quarantined };
  Kind kind = Kind::nothingToClean;
  std::filesystem::path quarantinedAt;
};

// Removes the container `container`, or moves it into `recoveredRoot` (a folder named after the
// container and `now`) when its snapshot holds entries and a restore or mirror marker is pending, so
// the only copy of a volume's newest content is never deleted. Throws the failing operation's
// std::system_error; a failed move leaves the container where it was.
[[nodiscard]] ContainerDisposal disposeOfContainer(const std::filesystem::path& container,
                                                   const std::filesystem::path& recoveredRoot, Timestamp now);

}  // namespace tolvane::frontend
