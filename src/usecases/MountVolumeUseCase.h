#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "observability/Log.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/MountPathValidator.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseSupport.h"
#include "usecases/VolumeLifecycleReporting.h"
#include "usecases/VolumePlace.h"

#include <memory>

namespace tolvane {

// Mounts a registered volume that is not mounted: a fresh tmpfs over its folder, filled with its
// last saved content. Holds the volume's claim while it works, treats a path that is a mount point
// already as mounted (once a fill of it that was cut off has been completed), warns when the
// previous mount ended without an unmount, follows a moved folder, validates the path, and
// afterwards records the mount and starts periodic saves. Never throws; every failure is reported
// once.
class MountVolumeUseCase : LoggerInjectable<MountVolumeUseCase> {
 public:
  static constexpr std::string_view kLogTag = "MountVolumeUseCase";

  struct Dependencies {
    UseCaseEnvironment env;
    ContentWorkflows::Restore restore;
    JSONFileStore<LatestContentState> latestContentStateFileStore;
    MountPathValidator validator;
    UseCaseSupport::VolumeFullTest volumeFull;
    std::shared_ptr<VolumeLifecycleReporting> lifecycle;
    // None: no claim is taken.
    std::shared_ptr<VolumeUnmountClaimStore> claimStore{};
    UseCaseSupport::MountPointTest isMountPoint;
    UseCaseSupport::VolumeMountRootTest isVolumeMountRoot;
    // Completes the fill of a volume found mounted while its fill is pending.
    ContentWorkflows::CompleteFill completeFill;
    // Where the volume is mounted; none: `isMountPoint` on its path.
    UseCaseSupport::VolumeLocator locate{};
  };

  explicit MountVolumeUseCase(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  // True when the volume was mounted (or found mounted). `silentErrors`: a launch mount, whose
  // failures are recorded but not shown. Call inside a task on the main executor.
  [[nodiscard]] async::Task<bool> mount(Volume volume, bool silentErrors) const;

  // The reason given when the remote store cannot be reached during the restore.
  static constexpr std::string_view kUnreachableRemoteReason =
      "Remote storage provider is unreachable. The latest snapshot is on the remote and cannot be restored.";

 private:
  static async::Task<bool> run(Dependencies deps, Volume volume, bool silentErrors);
  static async::Task<void> performMount(Dependencies deps, Volume volume);
  static async::Task<void> completeFill(Dependencies deps, Volume volume);
  static async::Task<void> recordMounted(Dependencies deps, Volume volume);

  Dependencies dependencies_;
};

}  // namespace tolvane
