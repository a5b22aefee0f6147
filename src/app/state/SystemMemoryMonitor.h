#pragma once

#include "app/state/MemorySnapshot.h"
#include "app/state/VolumeStore.h"
#include "async/Executor.h"
#include "async/Property.h"
#include "async/RepeatingTimer.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "observability/Log.h"
#include "usecases/VolumeRuntimeStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::app {

// Publishes how memory is used every 5 s and right after each volume action the main window runs,
// and on the same beat notices volumes unmounted behind the app's back. Lives as long as the app;
// holds the store weakly, so either may go first.
class SystemMemoryMonitor final : LoggerInjectable<SystemMemoryMonitor> {
 public:
  static constexpr std::string_view kLogTag = "SystemMemoryMonitor";
  static constexpr std::chrono::seconds kInterval{5};

  // Whether our volume is mounted at a path: by default a tmpfs with source "tolvane" at the
  // canonical path (MountPathValidator::isOwnVolumeMountPoint).
  using VolumeMountTest = std::function<bool(const std::string& path)>;
  // A snapshot with the given volume bytes (by default MemorySnapshot::capture).
  using Capture = std::function<MemorySnapshot(std::uint64_t ramDiskBytes)>;

  [[nodiscard]] static std::shared_ptr<SystemMemoryMonitor> make(async::Executor& executor,
                                                                 std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                                                                 Capture capture = {}, VolumeMountTest isMounted = {});

  // Keeps the store weakly, publishes a snapshot and (re)starts the 5 s timer.
  void start(const std::shared_ptr<VolumeStore>& store);
  // The configured sizes of the volumes that occupy memory (mounted or in a transition), saturating.
  [[nodiscard]] std::uint64_t mountedVolumesBytes() const;
  // Marks unmounted every `mounted` volume whose tmpfs is gone, logs each, and publishes a new
  // snapshot when any changed.
  void detectExternalUnmounts();
  // Captures and publishes a snapshot now.
  void refresh();
  // Awaits `operation`, then publishes a fresh snapshot when the monitor still exists.
  [[nodiscard]] static async::Task<void> refreshAfter(std::weak_ptr<SystemMemoryMonitor> monitor,
                                                      async::Task<void> operation);

  [[nodiscard]] const MemorySnapshot& snapshot() const { return snapshot_.get(); }
  // Every assignment notifies, equal or not.
  [[nodiscard]] async::Property<MemorySnapshot, async::AlwaysNotify>& snapshotProperty() { return snapshot_; }
  // The machine's physical memory, for the size editor.
  [[nodiscard]] std::uint64_t totalBytes() const { return snapshot_.get().totalBytes; }
  [[nodiscard]] bool isRunning() const { return timer_.isActive(); }

 private:
  SystemMemoryMonitor(async::Executor& executor, std::shared_ptr<VolumeRuntimeStore> runtimeStore,
                      Capture capture, VolumeMountTest isMounted);
  void fire();
  async::Task<void> fireOnALaterTurn();

  async::Executor& executor_;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore_;
  Capture capture_;
  VolumeMountTest isMounted_;
  async::Property<MemorySnapshot, async::AlwaysNotify> snapshot_;
  std::weak_ptr<VolumeStore> store_;
  async::RepeatingTimer timer_;
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
