/*
 * Wires the rclone runner, the storage target resolver and default record stores into the save and
 * restore workflows, then hands these with the front end's ports to the four use cases. The result
 * of makeCollaborators is an input of build, so it comes first. Create, mount and delete share one
 * lifecycle object, while mount, unmount and delete share one claim store. Ports left null in the
 * options are passed on as null, except the lifecycle and the unmount mount-point test, which have
 * live defaults.
 */
#include "usecases/UseCaseFactory.h"

#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/sync/MountPathReplacement.h"
#include "platform/MountPointProbe.h"
#include "usecases/MountPathValidator.h"
#include "usecases/VolumeLifecycleManagerAdapter.h"

#include <utility>

namespace tolvane::UseCaseFactory {

Collaborators makeCollaborators(RCloneRunner rcloneRunner, StorageTargetResolver resolver,
                                UnmountOrForceEject ejecting) {
  // The runner stays usable here and for the save workflow below; it is moved only in the return
  // statement, after both have been built from it.
  RemountWithRestoreWorkflow remount(rcloneRunner, JSONFileStore<PendingSyncMarker>{}, resolver,
                                     JSONFileStore<LatestContentState>{});
  SaveToStorageWorkflow save(rcloneRunner, JSONFileStore<LatestContentState>{},
                             MountPathReplacement{MountPathReplacement::realStripImmutableFlags, {}},
                             JSONFileStore<PendingSyncMarker>{}, resolver);
  ContentWorkflows workflows = ContentWorkflows::of(std::move(remount), std::move(save));
  return Collaborators{
      .rcloneRunner = std::move(rcloneRunner), .workflows = std::move(workflows), .ejecting = std::move(ejecting)};
}

Bundle build(const UseCaseEnvironment& environment, const Collaborators& collaborators, const Options& options,
             async::Executor& executor) {
  Bundle bundle;
  // Made before the use cases, because three of them take this pointer. The default adapter
  // remembers between calls which volumes had their icon started, so mount-point-ready and mounted
  // reports must reach the same instance.
  bundle.lifecycle = options.lifecycle ? options.lifecycle
                                       : std::make_shared<VolumeLifecycleManagerAdapter>(options.telemetry, executor);
  const UseCaseSupport::MountPointTest probe = MountPointProbe::isMountPoint;
  const UseCaseSupport::VolumeMountRootTest volumeRoot = MountPathValidator::isOwnVolumeMountPoint;
  const UseCaseSupport::VolumeFullTest volumeFull = UseCaseSupport::isVolumeFull;
  // The create use case's probeAccess closure owns this copy together with its own copies, so it
  // does not depend on `collaborators` living past this call.
  auto runner = std::make_shared<const RCloneRunner>(collaborators.rcloneRunner);

  bundle.create = std::make_shared<CreateVolumeUseCase>(CreateVolumeUseCase::Dependencies{
      .env = environment,
      .restore = collaborators.workflows.restore,
      .latestContentStateFileStore = JSONFileStore<LatestContentState>{},
      .validator = MountPathValidator::live(),
      .volumeFull = volumeFull,
      .probeAccess = [runner](const std::string& path) { runner->probeAccess(path); },
      .lifecycle = bundle.lifecycle,
      .telemetry = options.telemetry,
      .selection = options.selection,
      .isVolumeMountRoot = volumeRoot,
      .isMountPoint = probe});
  // Unlike create, mount also takes completeFill from the workflows, the claim store and the live
  // locator.
  bundle.mount = std::make_shared<MountVolumeUseCase>(
      MountVolumeUseCase::Dependencies{.env = environment,
                                       .restore = collaborators.workflows.restore,
                                       .latestContentStateFileStore = JSONFileStore<LatestContentState>{},
                                       .validator = MountPathValidator::live(),
                                       .volumeFull = volumeFull,
                                       .lifecycle = bundle.lifecycle,
                                       .claimStore = options.claimStore,
                                       .isMountPoint = probe,
                                       .isVolumeMountRoot = volumeRoot,
                                       .completeFill = collaborators.workflows.completeFill,
                                       .locate = UseCaseSupport::liveVolumePlace});
  // `options.isMountPoint` reaches this use case alone; create, mount and delete keep the live
  // probe whatever the option says. Setting it changes two fields at once: the test itself and the
  // locator, which is then left default-constructed.
  bundle.unmount = std::make_shared<UnmountVolumeUseCase>(UnmountVolumeUseCase::Dependencies{
      .env = environment,
      .save = collaborators.workflows.save,
      .restoreFolder = collaborators.workflows.restoreFolderIfBehind,
      .ejecting = collaborators.ejecting,
      .busyResolver = options.busyResolver,
      .claimStore = options.claimStore,
      .isMountPoint = options.isMountPoint ? options.isMountPoint : probe,
      // A test's own mount point test decides alone.
      .locate = options.isMountPoint ? UseCaseSupport::VolumeLocator{} : UseCaseSupport::liveVolumePlace});
  // The underscore is needed because `delete` is a keyword. Delete works with the same save,
  // restoreFolderIfBehind and ejecting collaborators as unmount, and adds the lifecycle port.
  bundle.delete_ = std::make_shared<DeleteVolumeUseCase>(
      DeleteVolumeUseCase::Dependencies{.env = environment,
                                        .save = collaborators.workflows.save,
                                        .restoreFolderIfBehind = collaborators.workflows.restoreFolderIfBehind,
                                        .ejecting = collaborators.ejecting,
                                        .revealer = options.revealer,
                                        .lifecycle = bundle.lifecycle,
                                        .selfBypass = options.selfBypass,
                                        .isMountPoint = probe,
                                        .selection = options.selection,
                                        .claimStore = options.claimStore,
                                        .locate = UseCaseSupport::liveVolumePlace});
  return bundle;
}

}  // namespace tolvane::UseCaseFactory
