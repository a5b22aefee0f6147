#pragma once

#include "async/Executor.h"
#include "observability/Log.h"
#include "observability/Telemetry.h"
#include "usecases/VolumeLifecycleManager.h"
#include "usecases/VolumeLifecycleReporting.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

// The one lifecycle port of both front ends: builds a VolumeLifecycleManager per call and runs its
// steps. Nothing here fails the calling use case.
class VolumeLifecycleManagerAdapter final : public VolumeLifecycleReporting,
                                            LoggerInjectable<VolumeLifecycleManagerAdapter> {
 public:
  static constexpr std::string_view kLogTag = "VolumeLifecycleManagerAdapter";

  struct Dependencies {
    // Whether the volume's path is a mount point now.
    VolumeLifecycleManager::PathPredicate isMounted;
    // The data directory, read at every call.
    std::function<std::filesystem::path()> dataDirectory;
    VolumeLifecycleManager::IconApplierFactory makeIconApplier;
    // Where the markers in the volume's support container are read.
    std::shared_ptr<FileSystem> files = std::make_shared<FileSystemReal>();

    // MountPointProbe::isMountPoint, AppSupportLocator::rootDirectory, VolumeIconApplier::live, the
    // real file system.
    [[nodiscard]] static Dependencies live();
  };

  // `executor`: the main executor, where the icon and error-telemetry tasks run; it outlives them.
  VolumeLifecycleManagerAdapter(std::shared_ptr<TelemetryReporting> telemetry, async::Executor& executor,
                                Dependencies dependencies = Dependencies::live());

  // Starts the icon task when the volume is mounted.
  void volumeCreated(const Volume& volume) override;
  // When mounted: the icon task. Then, mounted or
  // not, a volume without saving, or saving to remote storage, loses its support container, except
  // that a remote-storage volume keeps it while it holds the newest saved content.
  void volumeMounted(const Volume& volume) override;
  // Starts the icon task when the volume is mounted; the `volumeMounted` that follows does not
  // start it again.
  void volumeMountPointReady(const Volume& volume) override;
  SupportContainerCleanup::Outcome volumeDeleted(const Volume& volume) override;

 private:
  [[nodiscard]] std::optional<VolumeLifecycleManager> manager(const Volume& volume) const;

  std::shared_ptr<TelemetryReporting> telemetry_;
  async::Executor* executor_;
  Dependencies dependencies_;
  // Volumes whose icon task began when their mount point was ready (by id).
  std::set<std::string> iconStarted_;
};

}  // namespace tolvane
