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
  RemountWithRestoreWorkflow remount(rcloneRunner, JSONFileStore<PendingSyncMarker>{}, resolver,
                                     JSONFileStore<LatestContentState>{});
  SaveToStorageWorkflow save(rcloneRunner, JSONFileStore<LatestContentState>{},
                             MountPathReplacement{MountPathReplacement::realStripImmutableFlags, {}},
                             JSONFileStore<PendingSyncMarker>{}, resolver);
  ContentWorkflows workflows = ContentWorkflows::of(std::move(remount), std::move(save), rcloneRunner);
  return Collaborators{std::move(rcloneRunner), std::move(workflows), std::move(ejecting)};
}

Bundle build(const UseCaseEnvironment& environment, const Collaborators& collaborators, const Options& options,
             async::Executor& executor) {
  Bundle bundle;
  bundle.lifecycle = options.lifecycle ? options.lifecycle
                                       : std::make_shared<VolumeLifecycleManagerAdapter>(options.telemetry, executor);
  const UseCaseSupport::PathPredicate probe = MountPointProbe::isMountPoint;
  const UseCaseSupport::PathPredicate volumeRoot = MountPathValidator::isOwnVolumeMountPoint;
  const UseCaseSupport::VolumeFullTest volumeFull = UseCaseSupport::isVolumeFull;
  auto runner = std::make_shared<const RCloneRunner>(collaborators.rcloneRunner);

  bundle.create = std::make_shared<CreateVolumeUseCase>(CreateVolumeUseCase::Dependencies{
      environment, collaborators.workflows.restore, JSONFileStore<LatestContentState>{}, MountPathValidator::live(),
      volumeFull, [runner](const std::string& path) { runner->probeAccess(path); }, bundle.lifecycle,
      options.telemetry, options.selection, volumeRoot, probe});
  bundle.mount = std::make_shared<MountVolumeUseCase>(MountVolumeUseCase::Dependencies{
      environment, collaborators.workflows.restore, JSONFileStore<LatestContentState>{}, MountPathValidator::live(),
      volumeFull, bundle.lifecycle, options.claimStore, probe, volumeRoot, collaborators.workflows.completeFill});
  bundle.unmount = std::make_shared<UnmountVolumeUseCase>(UnmountVolumeUseCase::Dependencies{
      environment, collaborators.workflows.save, collaborators.ejecting, options.busyResolver, options.claimStore,
      options.isMountPoint ? options.isMountPoint : probe});
  bundle.delete_ = std::make_shared<DeleteVolumeUseCase>(DeleteVolumeUseCase::Dependencies{
      environment, collaborators.workflows.save, collaborators.workflows.restoreFolderIfBehind,
      collaborators.ejecting, options.revealer, bundle.lifecycle, options.selfBypass, probe, options.selection,
      options.claimStore});
  return bundle;
}

}  // namespace tolvane::UseCaseFactory
