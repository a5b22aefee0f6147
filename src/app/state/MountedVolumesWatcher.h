#pragma once

#include "app/state/VolumeStore.h"
#include "async/Executor.h"
#include "async/RepeatingTimer.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// Marks `mounted` the volumes that the runtime calls unmounted while their tmpfs is mounted: a mount
// by the tool, or one left over from an earlier run of the app. Only the mount state changes, and a
// partial save of the last unmount is forgotten as at any mount: no periodic save starts, no other
// runtime field moves. A volume in a transition is never touched,
// so a mount the app itself performs is not marked early.
class MountedVolumesWatcher final : LoggerInjectable<MountedVolumesWatcher> {
 public:
  static constexpr std::string_view kLogTag = "MountedVolumesWatcher";
  static constexpr std::chrono::seconds kDefaultInterval{3};

  // Our volume is mounted at the path: by default a tmpfs with source "tolvane" at its canonical
  // path (MountPathValidator::isOwnVolumeMountPoint); a bind mount or another file system is not.
  using Probe = std::function<bool(const std::string& path)>;

  [[nodiscard]] static std::shared_ptr<MountedVolumesWatcher> make(
      async::Executor& executor, std::shared_ptr<VolumeStore> store,
      std::shared_ptr<VolumeRuntimeStore> runtimeStore,
      std::chrono::steady_clock::duration interval = kDefaultInterval, Probe probe = {});

  // (Re)starts the timer; the first pass comes one interval later. Starting again replaces it.
  void start();
  // One pass over the store.
  void check();
  // At start-up: every volume whose tmpfs is mounted gets a fresh runtime in state `mounted`;
  // the others are left as they are. Logs nothing.
  static void markMountPointsMounted(const std::vector<Volume>& volumes, VolumeRuntimeStore& runtimeStore,
                                     const Probe& probe = {});

  [[nodiscard]] bool isRunning() const { return timer_.isActive(); }

 private:
  MountedVolumesWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                        std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                        std::chrono::steady_clock::duration interval, Probe probe);

  async::Executor& executor_;
  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore_;
  std::chrono::steady_clock::duration interval_;
  Probe probe_;
  async::RepeatingTimer timer_;
};

}  // namespace tolvane::app
