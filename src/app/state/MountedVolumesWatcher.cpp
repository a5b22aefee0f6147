/*
 * Brings the runtime store in line with volumes found mounted by a probe of their paths. A
 * repeating timer drives check(), which updates existing runtimes, while markMountPointsMounted is
 * a separate static pass that replaces them and needs no watcher.
 */
#include "app/state/MountedVolumesWatcher.h"

#include "usecases/MountPathValidator.h"
#include "usecases/VolumeRuntimeStore.h"

#include <utility>

namespace tolvane::app {

std::shared_ptr<MountedVolumesWatcher> MountedVolumesWatcher::make(
    async::Executor& executor, std::shared_ptr<VolumeStore> store,
    std::shared_ptr<VolumeRuntimeStore> runtimeStore, std::chrono::steady_clock::duration interval,
    Probe probe) {
  if (!probe) probe = &MountPathValidator::isOwnVolumeMountPoint;
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<MountedVolumesWatcher>(
      new MountedVolumesWatcher(executor, std::move(store), std::move(runtimeStore), interval, std::move(probe)));
}

MountedVolumesWatcher::MountedVolumesWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                             std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                             std::chrono::steady_clock::duration interval, Probe probe)
    : executor_(executor),
      store_(std::move(store)),
      runtimeStore_(std::move(runtimeStore)),
      interval_(interval),
      probe_(std::move(probe)) {}

void MountedVolumesWatcher::start() {
  timer_.stop();
  // A member timer ends with the watcher: its tick may use `this`.
  timer_ = async::RepeatingTimer(executor_, interval_, [this] { check(); });
}

void MountedVolumesWatcher::check() {
  for (const Volume& volume : store_->volumes()) {
    // Testing the runtime first means the probe runs only for volumes believed unmounted.
    if (!runtimeStore_->runtime(volume.id()).mountState.isUnmounted()) continue;
    if (!probe_(volume.mountPath())) continue;
    // Updating in place keeps the other runtime fields, unlike the start-up pass, which sets a
    // whole new runtime.
    runtimeStore_->update(volume.id(), [](VolumeRuntime& runtime) {
      runtime.mountState = MountState::mounted();
      // As at a mount of the app's own: a partial save of the last unmount is no longer the news.
      runtime.clearPartialSave();
    });
    log()->info(volume.mountPath() + " mounted from outside the app");
  }
}

void MountedVolumesWatcher::markMountPointsMounted(const std::vector<Volume>& volumes,
                                                   VolumeRuntimeStore& runtimeStore, const Probe& probe) {
  // An empty std::function throws when called, so the default is chosen here as well as in make().
  const Probe test = probe ? probe : Probe(&MountPathValidator::isOwnVolumeMountPoint);
  for (const Volume& volume : volumes) {
    if (!test(volume.mountPath())) continue;
    // Anything the store held for this volume is overwritten with defaults, so this pass does not
    // suit a volume with an operation under way.
    VolumeRuntime fresh;
    fresh.mountState = MountState::mounted();
    runtimeStore.set(volume.id(), fresh);
  }
}

}  // namespace tolvane::app
