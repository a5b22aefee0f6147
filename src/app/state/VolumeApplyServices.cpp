#include "app/state/VolumeApplyServices.h"

#include "app/state/AppUseCases.h"
#include "frontend/VolumeRuntime.h"
#include "platform/MountPointProbe.h"

#include <utility>

namespace tolvane::app {

VolumeApplyServices VolumeApplyServices::from(async::Executor& executor, const AppUseCases& useCases,
                                              std::shared_ptr<RemoteProvisioning> provisioning,
                                              VolumeRuntimeStoring& runtimes,
                                              std::function<std::optional<Volume>(const Uuid&)> storedVolumeOf) {
  VolumeApplyServices services;
  services.executor = &executor;
  services.unmount = [unmount = useCases.unmount](Volume volume) { return unmount->unmount(std::move(volume), false); };
  services.mount = [mount = useCases.mount](Volume volume) { return mount->mount(std::move(volume), false); };
  services.provisioning = std::move(provisioning);
  services.runtimeOf = [&runtimes](const Uuid& id) { return runtimes.runtime(id); };
  services.storedVolumeOf = std::move(storedVolumeOf);
  services.isMountPoint = [](const std::string& path) { return MountPointProbe::isMountPoint(path); };
  return services;
}

}  // namespace tolvane::app
