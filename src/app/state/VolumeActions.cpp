/*
 * Turns each volume action into a coroutine that owns what it uses: the methods copy the use
 * cases, or just the shared operations, and move the volume into a free function, so a started
 * task does not depend on the actions object. Create and mount call the operations directly, while
 * unmount and both deletes go through the use cases. Without operations a task finishes having
 * done nothing.
 */
#include "app/state/VolumeActions.h"

#include <utility>

namespace tolvane::app {
namespace {

// Coroutines of their own, taking the operations by value, so each keeps them in its own frame.
async::Task<void> createWith(std::shared_ptr<const frontend::VolumeOperations> operations, Volume volume) {
  if (operations) co_await operations->create(std::move(volume));
}

async::Task<void> mountWith(std::shared_ptr<const frontend::VolumeOperations> operations, Volume volume) {
  if (operations) (void)co_await operations->mount(std::move(volume), false);
}

async::Task<void> unmountWith(AppUseCases useCases, Volume volume) {
  // The result is dropped, so an unmount that another flow has already claimed ends this task just
  // as a finished one does.
  if (useCases.operations) (void)co_await useCases.unmountVolume(std::move(volume), false);
}

async::Task<void> deleteWith(AppUseCases useCases, Volume volume, bool keepData) {
  if (!useCases.operations) co_return;
  if (keepData) {
    (void)co_await useCases.deleteWithSavedData(std::move(volume));
  } else {
    (void)co_await useCases.deleteWithFolderToDelete(std::move(volume));
  }
}

}  // namespace

async::Task<void> UseCaseVolumeActions::create(Volume volume) {
  return createWith(useCases_.operations, std::move(volume));
}

async::Task<void> UseCaseVolumeActions::mount(Volume volume) { return mountWith(useCases_.operations, std::move(volume)); }

async::Task<void> UseCaseVolumeActions::unmount(Volume volume) { return unmountWith(useCases_, std::move(volume)); }

async::Task<void> UseCaseVolumeActions::deleteAndKeepData(Volume volume) {
  return deleteWith(useCases_, std::move(volume), true);
}

async::Task<void> UseCaseVolumeActions::deleteFolder(Volume volume) {
  return deleteWith(useCases_, std::move(volume), false);
}

}  // namespace tolvane::app
