#pragma once

#include "app/state/AppUseCases.h"
#include "async/Task.h"
#include "core/model/Volume.h"

namespace tolvane::app {

// The work the app starts on whole volumes from its windows and its tray. Each runs to its end and
// never fails: the operations report their own failures. In the app: UseCaseVolumeActions.
class VolumeActions {
 public:
  virtual ~VolumeActions() = default;

  [[nodiscard]] virtual async::Task<void> create(Volume volume) = 0;
  [[nodiscard]] virtual async::Task<void> mount(Volume volume) = 0;
  // Saves (when saving is on) and unmounts.
  [[nodiscard]] virtual async::Task<void> unmount(Volume volume) = 0;
  [[nodiscard]] virtual async::Task<void> deleteAndKeepData(Volume volume) = 0;
  [[nodiscard]] virtual async::Task<void> deleteFolder(Volume volume) = 0;

 protected:
  VolumeActions() = default;
  VolumeActions(const VolumeActions&) = default;
  VolumeActions& operator=(const VolumeActions&) = default;
};

// The app's volume actions: the front end's operations built at start-up. Unmount and delete go through the app's
// one flow per volume (AppUseCases), so a second flow on a volume that has one is refused there.
class UseCaseVolumeActions final : public VolumeActions {
 public:
  explicit UseCaseVolumeActions(AppUseCases useCases) : useCases_(std::move(useCases)) {}

  [[nodiscard]] async::Task<void> create(Volume volume) override;
  [[nodiscard]] async::Task<void> mount(Volume volume) override;
  [[nodiscard]] async::Task<void> unmount(Volume volume) override;
  [[nodiscard]] async::Task<void> deleteAndKeepData(Volume volume) override;
  [[nodiscard]] async::Task<void> deleteFolder(Volume volume) override;

 private:
  AppUseCases useCases_;
};

}  // namespace tolvane::app
