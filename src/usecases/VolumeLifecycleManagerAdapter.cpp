/*
 * Translates each lifecycle report into steps on a short-lived VolumeLifecycleManager built for
 * that call. What lasts between calls is the set of volume ids whose icon was started at
 * mount-point-ready, which the next mounted report uses up. When the data directory cannot be
 * found, no manager is built and the report does nothing.
 */
#include "usecases/VolumeLifecycleManagerAdapter.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/SyncContainerLayout.h"
#include "platform/MountPointProbe.h"

namespace fs = std::filesystem;

namespace tolvane {

VolumeLifecycleManagerAdapter::Dependencies VolumeLifecycleManagerAdapter::Dependencies::live() {
  return Dependencies{.isMounted = &MountPointProbe::isMountPoint,
                      .dataDirectory = [] { return fs::path(AppSupportLocator::rootDirectory()); },
                      .makeIconApplier = &VolumeIconApplier::live,
                      .files = std::make_shared<FileSystemReal>()};
}

VolumeLifecycleManagerAdapter::VolumeLifecycleManagerAdapter(std::shared_ptr<TelemetryReporting> telemetry,
                                                             async::Executor& executor, Dependencies dependencies)
    : telemetry_(std::move(telemetry)), executor_(&executor), dependencies_(std::move(dependencies)) {}

std::optional<VolumeLifecycleManager> VolumeLifecycleManagerAdapter::manager(const Volume& volume) const {
  fs::path root;
  try {
    // The locator may throw; catching it here keeps the failure out of the calling use case.
    root = dependencies_.dataDirectory();
  } catch (const std::exception& error) {
    log()->warning(std::string("No data directory for the volume's support container: ") + error.what());
    return std::nullopt;
  }
  return VolumeLifecycleManager(volume, dependencies_.isMounted, root / SyncContainerLayout::kSyncFolder,
                                root / SyncContainerLayout::kRecoveredFolder, telemetry_, *executor_,
                                dependencies_.makeIconApplier, dependencies_.files);
}

void VolumeLifecycleManagerAdapter::volumeCreated(const Volume& volume) {
  const auto steps = manager(volume);
  if (steps && steps->isMounted()) steps->startIconTask();
}

void VolumeLifecycleManagerAdapter::volumeMounted(const Volume& volume) {
  const auto steps = manager(volume);
  if (!steps) return;
  if (steps->isMounted()) {
    // erase returns 1 when volumeMountPointReady already started the icon, and removes the id as
    // it does so. Ready then mounted starts one task; a later mounted report on its own gets 0 and
    // starts a new one.
    if (iconStarted_.erase(volume.id().string()) == 0) steps->startIconTask();
  }
  // A volume that saves locally still uses its container, so it is left before any cleanup.
  if (volume.options.syncEnabled && !volume.options.useRemoteStorage) return;
  // The check must come before the cleanup, which would not make it itself.
  if (volume.options.useRemoteStorage && steps->containerHoldsNewestContent()) {
    log()->info("Support container kept until the next remote save for volume " + volume.id().string());
    return;
  }
  (void)steps->cleanUpSupportContainer();
}

void VolumeLifecycleManagerAdapter::volumeMountPointReady(const Volume& volume) {
  const auto steps = manager(volume);
  if (!steps || !steps->isMounted()) return;
  steps->startIconTask();
  // A set, so repeated ready reports leave one entry, and a single mounted report clears it.
  iconStarted_.insert(volume.id().string());
}

SupportContainerCleanup::Outcome VolumeLifecycleManagerAdapter::volumeDeleted(const Volume& volume) {
  const auto steps = manager(volume);
  if (!steps) return SupportContainerCleanup::Outcome::nothingToClean();
  // Unlike volumeMounted, this asks neither about the options nor about the newest content;
  // quarantine is what preserves data here.
  return steps->cleanUpSupportContainer();
}

}  // namespace tolvane
