#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "observability/Log.h"
#include "observability/Telemetry.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/MountAndRestore.h"
#include "usecases/MountPathValidator.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseSupport.h"
#include "usecases/VolumeLifecycleReporting.h"
#include "usecases/VolumeSelectionStoring.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// Registers a new volume for a folder and mounts it at once: name and path checks, the folder,
// its bookmark, a fresh tmpfs through the backend's create, registration, the folder's content
// copied in by the restore workflow, then the volume's ordinary life (lifecycle, runtime,
// periodic saves, "volume_created"). Never throws: every failure is reported once; the caller
// finds the volume in its store when the create succeeded.
class CreateVolumeUseCase : LoggerInjectable<CreateVolumeUseCase> {
 public:
  static constexpr std::string_view kLogTag = "CreateVolumeUseCase";

  struct Dependencies {
    UseCaseEnvironment env;
    ContentWorkflows::Restore restore;
    JSONFileStore<LatestContentState> latestContentStateFileStore;
    MountPathValidator validator;
    UseCaseSupport::VolumeFullTest volumeFull;
    // Touches the folder once before the mount (rclone's access probe); failures are ignored.
    std::function<void(const std::string& path)> probeAccess{};
    std::shared_ptr<VolumeLifecycleReporting> lifecycle;
    std::shared_ptr<TelemetryReporting> telemetry;
    // None in the tool.
    std::shared_ptr<VolumeSelectionStoring> selection{};
    UseCaseSupport::VolumeMountRootTest isVolumeMountRoot;
    UseCaseSupport::MountPointTest isMountPoint;
  };

  explicit CreateVolumeUseCase(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  // Call inside a task on the main executor.
  [[nodiscard]] async::Task<void> create(Volume volume) const;

  // The "volume_created" properties.
  [[nodiscard]] static TelemetryProperties createdEventProperties(const Volume& volume);

 private:
  // The steps of a create, in order; each reports its own failure and says whether to go on.
  static async::Task<void> run(Dependencies deps, Volume volume);
  // The name is free and the path may carry a mount; the volume shows as mounting from here.
  static async::Task<bool> validate(Dependencies deps, Volume volume);
  // The folder exists, bookmarked and touched once; the volume as it is registered, none on failure.
  static async::Task<std::optional<Volume>> prepareFolder(Dependencies deps, Volume volume);
  // A fresh tmpfs, the volume registered, the folder's content copied in.
  static async::Task<bool> mountAndFill(Dependencies deps, Volume volume);
  static async::Task<void> fillFailed(Dependencies deps, Volume volume, MountAndRestore::Failure failure);
  // "state.json", the lifecycle, the runtime, periodic saves and "volume_created".
  static async::Task<void> record(Dependencies deps, Volume volume);
  static async::Task<void> fail(Dependencies deps, Volume volume, std::exception_ptr error);

  Dependencies dependencies_;
};

}  // namespace tolvane
