#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/Log.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseSupport.h"
#include "usecases/VolumePlace.h"
#include "util/Uuid.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Takes a mounted volume down: with sync on and no skip asked, lets the user deal with processes
// holding files, saves, unmounts and copies the saved content back into the folder; otherwise
// unmounts without saving, and copies the last save back into a folder the markers say is behind
// it (a failure there is reported; the volume is unmounted all the same). Keeps the runtime, the stored `unmountedAt`
// and the last save outcome up to date; works on the store's copy of the volume. Never throws; failures are reported
// once. A root volume whose path no longer leads to the file system mounted for it is left as it is: nothing is saved
// or unmounted, and the report says where it is mounted now.
class UnmountVolumeUseCase : LoggerInjectable<UnmountVolumeUseCase> {
 public:
  static constexpr std::string_view kLogTag = "UnmountVolumeUseCase";

  struct Dependencies {
    UseCaseEnvironment env;
    ContentWorkflows::Save save;
    // Brings the folder level with the last save after an unmount without one; none: the markers
    // stay for the next mount.
    ContentWorkflows::RestoreFolderIfBehind restoreFolder;
    UnmountOrForceEject ejecting;
    // None: no question (the tool in a quit, tests).
    std::shared_ptr<BusyVolumeResolving> busyResolver{};
    // None: no claim is taken.
    std::shared_ptr<VolumeUnmountClaimStore> claimStore{};
    UseCaseSupport::MountPointTest isMountPoint;
    // Where the volume is mounted; none: `isMountPoint` on its path.
    UseCaseSupport::VolumeLocator locate{};
  };

  explicit UnmountVolumeUseCase(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  // Call inside a task on the main executor.
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool skipSync) const;
  // No busy-volume question; failures are reported silently.
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeId) const;

 private:
  static async::Task<UnmountVolumeOutcome> performUnmount(Dependencies deps, Uuid id, bool quitting, bool skipSync);
  static async::Task<UnmountVolumeOutcome> plainUnmount(Dependencies deps, Volume volume, bool quitting,
                                                        bool skipSync);
  static async::Task<UnmountVolumeOutcome> saveAndUnmount(Dependencies deps, Volume volume, bool quitting);

  Dependencies dependencies_;
};

}  // namespace tolvane
