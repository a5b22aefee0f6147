#pragma once

#include "async/Executor.h"
#include "core/model/Volume.h"
#include "core/persistence/SupportContainerCleanup.h"
#include "observability/Log.h"
#include "observability/Telemetry.h"
#include "usecases/FileSystem.h"
#include "usecases/VolumeIconApplier.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

// The on-disk steps that follow one lifecycle event of one volume: the icon, and the removal or
// quarantine of a support container the volume no longer uses. The volume's FSEvents option means
// nothing on Linux: it is stored as it is and nothing is placed on the volume for it. Lives for
// one call.
// Runs on the main executor; the icon is applied later by its own task, off the executor. The
// markers are read through `files`.
class VolumeLifecycleManager : LoggerInjectable<VolumeLifecycleManager> {
 public:
  static constexpr std::string_view kLogTag = "VolumeLifecycleManager";

  using PathPredicate = std::function<bool(const std::string& path)>;
  using IconApplierFactory = std::function<VolumeIconApplier()>;

  VolumeLifecycleManager(Volume volume, PathPredicate isMounted, std::filesystem::path syncRoot,
                         std::filesystem::path recoveredRoot, std::shared_ptr<TelemetryReporting> telemetry,
                         async::Executor& executor, IconApplierFactory makeIconApplier,
                         std::shared_ptr<FileSystem> files);

  // Removes the volume's support container, or quarantines it when it may hold unsaved data.
  // A failure goes to telemetry (from a task on the executor) and gives nothingToClean.
  SupportContainerCleanup::Outcome cleanUpSupportContainer() const;
  // Whether a remote-storage volume's container still holds the newest saved content: "state.json"
  // says the last save fell back to the local snapshot, or a restore marker is present (or may be:
  // one that cannot be examined counts). Removing it then would leave the newest content only in
  // the volume's memory until the next remote save.
  [[nodiscard]] bool containerHoldsNewestContent() const;
  // Starts the icon task: applies the icon off the executor; nobody waits for it.
  void startIconTask() const;

  [[nodiscard]] const Volume& volume() const { return volume_; }
  [[nodiscard]] bool isMounted() const { return isMounted_(volume_.mountPath()); }

 private:
  Volume volume_;
  PathPredicate isMounted_;
  std::filesystem::path syncRoot_;
  std::filesystem::path recoveredRoot_;
  std::shared_ptr<TelemetryReporting> telemetry_;
  async::Executor* executor_;
  IconApplierFactory makeIconApplier_;
  std::shared_ptr<FileSystem> files_;
};

}  // namespace tolvane
