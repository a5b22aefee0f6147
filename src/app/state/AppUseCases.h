#pragma once

#include "app/state/SaveAndUnmountFlows.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "frontend/VolumeOperations.h"
#include "usecases/DeleteVolumeOutcome.h"
#include "usecases/UnmountVolumeOutcome.h"

#include <memory>
#include <optional>

namespace tolvane::app {

// The operations the views call: the front end's, built once at start-up over the app's ports.
struct AppUseCases {
  std::shared_ptr<const frontend::VolumeOperations> operations;
  // The app's flows under way per volume, shared with the quit workflow.
  std::shared_ptr<SaveAndUnmountFlows> flows;
  // Where an unmount that ended short of a whole save is said; none: nowhere.
  std::shared_ptr<UnmountOutcomeAlerts> outcomeAlerts;

  // Without `flows` the operations get a set of their own (nothing else then shares it).
  [[nodiscard]] static AppUseCases from(std::shared_ptr<const frontend::VolumeOperations> operations,
                                        std::shared_ptr<SaveAndUnmountFlows> flows = nullptr,
                                        std::shared_ptr<UnmountOutcomeAlerts> outcomeAlerts = nullptr) {
    if (!flows) flows = SaveAndUnmountFlows::create();
    return {std::move(operations), std::move(flows), std::move(outcomeAlerts)};
  }

  // What the views call to unmount or delete: the operation, unless a flow of this app already runs
  // on the volume, in which case nothing starts and the answer is none (the first flow's outcome
  // stands). Every road of the windows and the tray comes through `unmountVolume`, whose outcome
  // goes to `outcomeAlerts` (the quit's unmounts go through the quit sheet instead). Call inside a
  // task on the main executor.
  [[nodiscard]] async::Task<std::optional<UnmountVolumeOutcome>> unmountVolume(Volume volume, bool skipSync) const;
  [[nodiscard]] async::Task<std::optional<DeleteVolumeOutcome>> deleteWithSavedData(Volume volume) const;
  [[nodiscard]] async::Task<std::optional<DeleteVolumeOutcome>> deleteWithFolderToDelete(Volume volume) const;
};

}  // namespace tolvane::app
