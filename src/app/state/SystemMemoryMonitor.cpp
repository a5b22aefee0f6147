/*
 * Keeps a memory snapshot current and notices volumes that vanished from their mount points.
 * Starting takes a snapshot at once and arms a repeating timer; a firing queues a job that
 * refreshes the snapshot, then compares the recorded mount states with the mount test. The
 * configured sizes of occupying volumes are handed to the capture function, so a detected unmount
 * calls for a second refresh.
 */
#include "app/state/SystemMemoryMonitor.h"

#include "app/state/VolumeBytes.h"
#include "usecases/MountPathValidator.h"
#include "usecases/VolumeRuntimeStore.h"

#include <utility>
#include <vector>

namespace tolvane::app {

std::shared_ptr<SystemMemoryMonitor> SystemMemoryMonitor::make(async::Executor& executor,
                                                               std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                                               Capture capture, VolumeMountTest isMounted) {
  // Empty functions are replaced before construction, because the constructor already calls the
  // capture.
  if (!capture) capture = [](std::uint64_t ramDiskBytes) { return MemorySnapshot::capture(ramDiskBytes); };
  if (!isMounted) isMounted = &MountPathValidator::isOwnVolumeMountPoint;
  return std::shared_ptr<SystemMemoryMonitor>(
      new SystemMemoryMonitor(executor, std::move(runtimeStore), std::move(capture), std::move(isMounted)));
}

// The first snapshot counts 0 volume bytes, as no store is known until start. It calls capture_,
// which must therefore be initialized before snapshot_.
SystemMemoryMonitor::SystemMemoryMonitor(async::Executor& executor,
                                         std::shared_ptr<VolumeRuntimeStore> runtimeStore, Capture capture,
                                         VolumeMountTest isMounted)
    : executor_(executor),
      runtimeStore_(std::move(runtimeStore)),
      capture_(std::move(capture)),
      isMounted_(std::move(isMounted)),
      snapshot_(capture_(0)) {}

void SystemMemoryMonitor::start(const std::shared_ptr<VolumeStore>& store) {
  store_ = store;
  refresh();
  // Each firing hops into a job of its own, so the work runs right after the firing, not in it.
  timer_ = async::RepeatingTimer(executor_, kInterval, [this] { scope_.spawn([this] { return fireOnALaterTurn(); }); });
}

async::Task<void> SystemMemoryMonitor::fireOnALaterTurn() {
  co_await async::yieldNow();
  fire();
}

void SystemMemoryMonitor::fire() {
  refresh();
  detectExternalUnmounts();
}

// Volumes in progress count with their full configured size, not their used space. Once the store
// is gone the sum is 0.
std::uint64_t SystemMemoryMonitor::mountedVolumesBytes() const {
  const auto store = store_.lock();
  if (!store) return 0;
  std::vector<Volume> occupying;
  for (const Volume& volume : store->volumes()) {
    const MountState state = runtimeStore_->runtime(volume.id()).mountState;
    if (state.isMounted() || state.isInProgress()) occupying.push_back(volume);
  }
  // Saturates at the largest signed value; negative sizes count 0.
  return static_cast<std::uint64_t>(configuredBytesSum(occupying));
}

void SystemMemoryMonitor::refresh() { snapshot_.set(capture_(mountedVolumesBytes())); }

void SystemMemoryMonitor::detectExternalUnmounts() {
  const auto store = store_.lock();
  if (!store) return;
  bool changed = false;
  for (const Volume& volume : store->volumes()) {
    // Volumes in progress are skipped, so a mount or unmount still under way is not taken for an
    // external one.
    if (!runtimeStore_->runtime(volume.id()).mountState.isMounted()) continue;
    if (isMounted_(volume.mountPath())) continue;
    runtimeStore_->update(volume.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::unmounted(); });
    log()->info("External unmount detected for " + volume.name() + " at " + volume.mountPath());
    changed = true;
  }
  // The snapshot still counted the volumes just marked unmounted; one refresh covers them all.
  if (changed) refresh();
}

async::Task<void> SystemMemoryMonitor::refreshAfter(std::weak_ptr<SystemMemoryMonitor> monitor,
                                                    async::Task<void> operation) {
  // Only a weak reference is held while waiting, so the operation does not keep the monitor alive.
  // If the operation throws, the exception passes to the awaiting caller and no refresh happens.
  co_await std::move(operation);
  if (const auto strong = monitor.lock()) strong->refresh();
}

}  // namespace tolvane::app
