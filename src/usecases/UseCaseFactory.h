#pragma once

#include "async/Executor.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "observability/Telemetry.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/CreateVolumeUseCase.h"
#include "usecases/DeleteVolumeUseCase.h"
#include "usecases/FileRevealing.h"
#include "usecases/MountVolumeUseCase.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UnmountSelfBypassing.h"
#include "usecases/UnmountVolumeUseCase.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/VolumeLifecycleReporting.h"
#include "usecases/VolumeSelectionStoring.h"

#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// Assembles the four use cases of a front end over its ports. The app builds one bundle at
// start-up; the tool one per command. Nothing here fails.
namespace UseCaseFactory {

struct Collaborators {
  RCloneRunner rcloneRunner;
  ContentWorkflows workflows;
  UnmountOrForceEject ejecting;
};

struct Bundle {
  std::shared_ptr<CreateVolumeUseCase> create;
  std::shared_ptr<MountVolumeUseCase> mount;
  std::shared_ptr<UnmountVolumeUseCase> unmount;
  std::shared_ptr<DeleteVolumeUseCase> delete_;
  std::shared_ptr<VolumeLifecycleReporting> lifecycle;
};

struct Options {
  std::shared_ptr<TelemetryReporting> telemetry{};
  std::shared_ptr<FileRevealing> revealer{};
  std::shared_ptr<BusyVolumeResolving> busyResolver{};
  std::shared_ptr<UnmountSelfBypassing> selfBypass{};
  std::shared_ptr<VolumeSelectionStoring> selection{};
  // The unmount use case's mount-point test; MountPointProbe::isMountPoint when empty.
  UseCaseSupport::MountPointTest isMountPoint{};
  std::shared_ptr<VolumeUnmountClaimStore> claimStore{};
  // The lifecycle port; the live VolumeLifecycleManagerAdapter on `executor` when empty.
  std::shared_ptr<VolumeLifecycleReporting> lifecycle{};
};

// The save and restore workflows over the runner and the resolver, with the default record stores.
[[nodiscard]] Collaborators makeCollaborators(RCloneRunner rcloneRunner, StorageTargetResolver resolver,
                                              UnmountOrForceEject ejecting);

// `executor`: the main executor the use cases run on; it outlives the bundle.
[[nodiscard]] Bundle build(const UseCaseEnvironment& environment, const Collaborators& collaborators,
                           const Options& options, async::Executor& executor);

}  // namespace UseCaseFactory
}  // namespace tolvane
