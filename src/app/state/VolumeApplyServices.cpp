#include "app/state/VolumeApplyServices.h"

#include "app/state/AppUseCases.h"
#include "platform/MountPointProbe.h"
#include "usecases/VolumeRuntimeStore.h"

#include <utility>

namespace tolvane::app {

namespace {

// Through the app's one flow per volume: when another flow of the app already saves this volume
// (the quit, a user unmount, a delete), the apply treats it as still mounted and remounts nothing.
async::Task<UnmountVolumeOutcome> unmountOnce(AppUseCases useCases, Volume volume) {
  std::optional<UnmountVolumeOutcome> outcome = co_await useCases.unmountVolume(std::move(volume), false);
  if (!outcome) co_return UnmountVolumeOutcome{UnmountVolumeOutcome::Case::claimedByOther, std::nullopt};
  co_return *outcome;
}

}  // namespace

VolumeApplyServices VolumeApplyServices::from(async::Executor& executor, const AppUseCases& useCases,
                                              std::shared_ptr<RemoteProvisioning> provisioning,
                                              VolumeRuntimeStoring& runtimes,
                                              std::function<std::optional<Volume>(const Uuid&)> storedVolumeOf) {
  VolumeApplyServices services;
  services.executor = &executor;
  services.unmount = [useCases](Volume volume) { return unmountOnce(useCases, std::move(volume)); };
  services.mount = [operations = useCases.operations](Volume volume) { return operations->mount(std::move(volume), false); };
  services.provisioning = std::move(provisioning);
  services.runtimeOf = [&runtimes](const Uuid& id) { return runtimes.runtime(id); };
  services.storedVolumeOf = std::move(storedVolumeOf);
  services.isMountPoint = [](const std::string& path) { return MountPointProbe::isMountPoint(path); };
  return services;
}

}  // namespace tolvane::app
