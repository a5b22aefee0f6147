/*
 * Runs the views' unmounts and deletes as tasks that first claim the volume in the shared `flows`.
 * A refused claim ends the task with none before any operation starts.
 */
#include "app/state/AppUseCases.h"

#include <stop_token>
#include <utility>

namespace tolvane::app {
namespace {

// The parameters are taken by value because the coroutine can outlast its caller's arguments; the
// shared pointers keep their objects alive across the await.
async::Task<std::optional<UnmountVolumeOutcome>> unmountInFlow(
    std::shared_ptr<const frontend::VolumeOperations> operations, std::shared_ptr<SaveAndUnmountFlows> flows,
    std::shared_ptr<UnmountOutcomeAlerts> alerts, Volume volume, bool skipSync) {
  auto entry = flows->begin(volume.id(), "an unmount", SaveAndUnmountFlows::Kind::userUnmount);
  if (!entry) co_return std::nullopt;
  // Declared before the callback that refers to it, so on the way out the callback is unregistered
  // first and cannot touch a destroyed task.
  auto unmounting = operations->unmount(volume, skipSync);
  // A shutdown past the lock stops the unmount as a cancellation would: its save is killed and its
  // claim let go, so the helper's stop save takes the volume.
  const std::stop_callback onShutdown(entry->shutdownToken(), [&unmounting] { unmounting.requestStop(); });
  // If shutdown was requested before the callback was registered, its constructor has already run
  // it, so the stop precedes this await.
  UnmountVolumeOutcome outcome = co_await unmounting;
  if (alerts) (void)alerts->unmountEnded(volume, outcome);
  co_return outcome;
}

async::Task<std::optional<DeleteVolumeOutcome>> deleteInFlow(std::shared_ptr<const frontend::VolumeOperations> operations,
                                                             std::shared_ptr<SaveAndUnmountFlows> flows, Volume volume,
                                                             bool keepData) {
  // Nothing reads `entry` after the test, but it must stay a named local: it holds the volume's
  // claim until the delete has ended.
  auto entry = flows->begin(volume.id(), "a delete");
  if (!entry) co_return std::nullopt;
  auto deleting = keepData ? operations->deleteKeepingContent(std::move(volume))
                           : operations->deleteWithFolder(std::move(volume));
  co_return co_await deleting;
}

}  // namespace

async::Task<std::optional<UnmountVolumeOutcome>> AppUseCases::unmountVolume(Volume volume, bool skipSync) const {
  return unmountInFlow(operations, flows, outcomeAlerts, std::move(volume), skipSync);
}

async::Task<std::optional<DeleteVolumeOutcome>> AppUseCases::deleteWithSavedData(Volume volume) const {
  return deleteInFlow(operations, flows, std::move(volume), true);
}

async::Task<std::optional<DeleteVolumeOutcome>> AppUseCases::deleteWithFolderToDelete(Volume volume) const {
  return deleteInFlow(operations, flows, std::move(volume), false);
}

}  // namespace tolvane::app
