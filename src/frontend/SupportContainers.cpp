/*
 * Gives front ends the container paths, the folder-name lookup and the disposal of a container by
 * forwarding to the core's persistence code. The core's clean-up outcome is translated into
 * ContainerDisposal, so callers of the header need no core type for it.
 */
#include "frontend/SupportContainers.h"

#include "core/persistence/SupportContainerCleanup.h"
#include "core/persistence/SyncContainerLayout.h"

namespace tolvane::frontend {

std::filesystem::path supportContainersRoot() { return SyncContainerLayout::syncRoot(); }

std::filesystem::path recoveredContainersRoot() { return SyncContainerLayout::recoveredRoot(); }

std::optional<Uuid> containerVolumeId(std::string_view folderName) {
  return SyncContainerLayout::folderUUID(folderName);
}

ContainerDisposal disposeOfContainer(const std::filesystem::path& container,
                                     const std::filesystem::path& recoveredRoot, Timestamp now) {
  using Case = SupportContainerCleanup::Outcome::Case;
  const auto done = SupportContainerCleanup::cleanUpOrQuarantine(container, recoveredRoot, "", now);
  switch (done.kind()) {
    // Only this case carries a path, so quarantinedAt() is read nowhere else.
    case Case::quarantined: return ContainerDisposal{ContainerDisposal::Kind::quarantined, done.quarantinedAt()};
    case Case::removed: return ContainerDisposal{ContainerDisposal::Kind::removed, {}};
    // Leaves the switch for the default result: nothingToClean with an empty path.
    case Case::nothingToClean: break;
  }
  return ContainerDisposal{};
}

}  // namespace tolvane::frontend
