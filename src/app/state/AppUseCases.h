#pragma once

#include "app/state/SaveAndUnmountFlows.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "usecases/CreateVolumeUseCase.h"
#include "usecases/DeleteVolumeUseCase.h"
#include "usecases/MountVolumeUseCase.h"
#include "usecases/UnmountVolumeUseCase.h"
#include "usecases/UseCaseFactory.h"

#include <memory>
#include <optional>

namespace tolvane::app {

// The use cases the views call: the factory's four, built once at start-up over the app's ports.
struct AppUseCases {
  std::shared_ptr<CreateVolumeUseCase> create;
  std::shared_ptr<MountVolumeUseCase> mount;
  std::shared_ptr<UnmountVolumeUseCase> unmount;
  std::shared_ptr<DeleteVolumeUseCase> delete_;
  // The app's flows under way per volume, shared with the quit workflow.
  std::shared_ptr<SaveAndUnmountFlows> flows;

  // Without `flows` the bundle gets a set of its own (nothing else then shares it).
  [[nodiscard]] static AppUseCases from(const UseCaseFactory::Bundle& bundle,
                                        std::shared_ptr<SaveAndUnmountFlows> flows = nullptr) {
    if (!flows) flows = SaveAndUnmountFlows::create();
    return {bundle.create, bundle.mount, bundle.unmount, bundle.delete_, std::move(flows)};
  }

  // What the views call to unmount or delete: the use case, unless a flow of this app already runs
  // on the volume, in which case nothing starts and the answer is none (the first flow's outcome
  // stands). Call inside a task on the main executor.
  [[nodiscard]] async::Task<std::optional<UnmountVolumeOutcome>> unmountVolume(Volume volume, bool skipSync) const;
  [[nodiscard]] async::Task<std::optional<DeleteVolumeOutcome>> deleteWithSavedData(Volume volume) const;
  [[nodiscard]] async::Task<std::optional<DeleteVolumeOutcome>> deleteWithFolderToDelete(Volume volume) const;
};

}  // namespace tolvane::app
