#pragma once

#include "frontend/RemoteStorage.h"
#include "usecases/CreateVolumeUseCase.h"
#include "usecases/DeleteVolumeUseCase.h"
#include "usecases/MountVolumeUseCase.h"
#include "usecases/UnmountVolumeUseCase.h"
#include "usecases/UseCaseFactory.h"

#include <memory>

namespace tolvane::app {

// The use cases the views call: the factory's four, built once at start-up over the app's ports,
// and the provisioner of remote storage the app was built with.
struct AppUseCases {
  std::shared_ptr<CreateVolumeUseCase> create;
  std::shared_ptr<MountVolumeUseCase> mount;
  std::shared_ptr<UnmountVolumeUseCase> unmount;
  std::shared_ptr<DeleteVolumeUseCase> delete_;
  std::shared_ptr<frontend::RemoteProvisioner> remoteProvisioner;

  [[nodiscard]] static AppUseCases from(const UseCaseFactory::Bundle& bundle,
                                        std::shared_ptr<frontend::RemoteProvisioner> remoteProvisioner) {
    return {bundle.create, bundle.mount, bundle.unmount, bundle.delete_, std::move(remoteProvisioner)};
  }
};

}  // namespace tolvane::app
