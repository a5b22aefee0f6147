#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/Log.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/DeleteVolumeOutcome.h"
#include "usecases/FileRevealing.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UnmountSelfBypassing.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseSupport.h"
#include "usecases/VolumeLifecycleReporting.h"
#include "usecases/VolumePlace.h"
#include "usecases/VolumeSelectionStoring.h"

#include <memory>

namespace tolvane {

// Removes a volume for good, keeping its data in the folder (`withSavedData`) or throwing the
// folder away (`withFolderToDelete`). Works on the value it is given. Never throws; failures are
// reported once.
class DeleteVolumeUseCase : LoggerInjectable<DeleteVolumeUseCase> {
 public:
  static constexpr std::string_view kLogTag = "DeleteVolumeUseCase";

  struct Dependencies {
    UseCaseEnvironment env;
    ContentWorkflows::Save save;
    ContentWorkflows::RestoreFolderIfBehind restoreFolderIfBehind;
    UnmountOrForceEject ejecting;
    std::shared_ptr<FileRevealing> revealer{};
    std::shared_ptr<VolumeLifecycleReporting> lifecycle;
    // None in the tool.
    std::shared_ptr<UnmountSelfBypassing> selfBypass{};
    UseCaseSupport::MountPointTest isMountPoint;
    // None in the tool.
    std::shared_ptr<VolumeSelectionStoring> selection{};
    // None: no claim is taken.
    std::shared_ptr<VolumeUnmountClaimStore> claimStore{};
    // Where the volume is mounted; none: `isMountPoint` on its path.
    UseCaseSupport::VolumeLocator locate{};
  };

  explicit DeleteVolumeUseCase(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  // Call inside a task on the main executor.
  [[nodiscard]] async::Task<DeleteVolumeOutcome> withSavedData(Volume volume) const;
  [[nodiscard]] async::Task<DeleteVolumeOutcome> withFolderToDelete(Volume volume) const;

 private:
  static async::Task<DeleteVolumeOutcome> runWithSavedData(Dependencies deps, Volume volume);
  static async::Task<DeleteVolumeOutcome> runWithFolderToDelete(Dependencies deps, Volume volume);

  Dependencies dependencies_;
};

}  // namespace tolvane
