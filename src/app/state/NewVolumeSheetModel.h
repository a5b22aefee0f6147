#pragma once

#include "app/state/AppContext.h"
#include "app/state/FolderMeasure.h"
#include "app/state/SizeEditorModel.h"
#include "app/state/VolumeCreating.h"
#include "async/Connection.h"
#include "async/Executor.h"
#include "async/Signal.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "core/model/Volume.h"
#include "usecases/FileSystem.h"
#include "usecases/MountPathValidator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the checks of a chosen mount folder ask the system, injectable as the path validator's are.
struct MountFolderProbes {
  std::shared_ptr<const FileSystem> fileSystem;
  MountPathValidator::PathPredicate isReservedLocation;
  MountPathValidator::PathPredicate isMountPoint;

  // The real file system, ReservedPathCheck and MountPointProbe.
  [[nodiscard]] static MountFolderProbes live();
};

// The captions of the mount-folder checks.
struct MountFolderMessages {
  static constexpr std::string_view parentMissing = "Parent directory does not exist.";
  static constexpr std::string_view reserved =
      "This folder is reserved for sandboxed apps (Flatpak or Snap). Choose a different location.";
  static constexpr std::string_view mountPoint = "Already in use as a mount point.";
  static constexpr std::string_view duplicate = "A volume with this mount path already exists.";
};

// The first failing check of a mount folder, in this order: its parent is no directory, it lies in
// a sandboxed apps' data folder, it is a mount point, a registered volume has it (exact text of the
// stored path without its trailing "/"). None for the empty path (nothing to check) and for a
// folder that passes; the folder itself need not exist.
[[nodiscard]] std::optional<std::string> mountFolderError(const std::string& path,
                                                          const std::vector<std::string>& existingMountPaths,
                                                          const MountFolderProbes& probes);

// The state of the new-volume sheet: the chosen folder and its checks, the suggested name and the
// size (a default that leaves room for the folder's content), and the Volume a press of Create
// hands on. The folder is measured off the main executor: Create stays disabled until the measure
// is back, and a measure for a folder no longer chosen is dropped. Confined to the main executor;
// owned through a shared_ptr.
class NewVolumeSheetModel : public std::enable_shared_from_this<NewVolumeSheetModel> {
 public:
  // `initialPath`: the folder the request carries, "" for none. `existingMountPaths`, `existingNames`:
  // the mount paths and display names of the registered volumes. The sizes follow the context's
  // memory and locale, the folder is measured with its `measureFolder` (the real measure when
  // empty), and Create hands the volume to `creator`. Call on the executor's thread.
  [[nodiscard]] static std::shared_ptr<NewVolumeSheetModel> make(std::shared_ptr<const AppContext> context,
                                                                 std::weak_ptr<VolumeCreating> creator,
                                                                 std::string_view initialPath,
                                                                 std::vector<std::string> existingMountPaths,
                                                                 std::vector<std::string> existingNames,
                                                                 MountFolderProbes probes = MountFolderProbes::live());
  NewVolumeSheetModel(const NewVolumeSheetModel&) = delete;
  NewVolumeSheetModel& operator=(const NewVolumeSheetModel&) = delete;

  // The default size for that much content: ⌈MiB⌉ × 1.5 rounded up, at least 16.
  [[nodiscard]] static std::int64_t defaultSizeMB(std::int64_t contentBytes);
  // The seed of the default name: the path's last component ("" for "").
  [[nodiscard]] static std::string folderName(std::string_view path);
  // The custom name a typed name gives: none when, trimmed, it is empty or the folder's own name.
  [[nodiscard]] static std::optional<std::string> customName(std::string_view typed, std::string_view mountPath);
  // The options every new volume starts with.
  [[nodiscard]] static VolumeOptions defaultOptions();

  // "" when none is chosen; never ends in "/".
  [[nodiscard]] const std::string& mountPath() const { return mountPath_; }
  [[nodiscard]] const std::optional<std::string>& mountPathError() const { return mountPathError_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::string namePlaceholder() const { return folderName(mountPath_); }
  [[nodiscard]] bool hasUserEditedName() const { return hasUserEditedName_; }
  [[nodiscard]] std::int64_t folderSizeBytes() const { return folderSizeBytes_; }
  [[nodiscard]] bool isMeasuring() const { return measuring_; }
  [[nodiscard]] SizeEditorModel& sizeEditor() { return sizeEditor_; }
  [[nodiscard]] const SizeEditorModel& sizeEditor() const { return sizeEditor_; }
  // A folder is chosen, it passed its checks, its measure is back and the size is valid.
  [[nodiscard]] bool canCreate() const;

  // The folder picker's answer; none (cancelled) changes nothing. Runs the checks, suggests the name
  // (unless the user typed one) and starts measuring; the size follows when the measure is back.
  void applyChosenFolder(std::optional<std::string> path);
  // The user typed in the name field: the name is theirs from now on, even when emptied.
  void nameEdited(std::string text);
  // Hands the new volume to the creator; does nothing (and returns false) unless canCreate.
  bool create();

  // Anything shown changed.
  [[nodiscard]] async::Connection observeChanges(async::Signal<>::Slot observer) {
    return changed_.connect(std::move(observer));
  }

 private:
  NewVolumeSheetModel(std::shared_ptr<const AppContext> context, std::weak_ptr<VolumeCreating> creator,
                      MountFolderProbes probes, std::vector<std::string> existingMountPaths,
                      std::vector<std::string> existingNames);

  void choose(std::string_view path);
  void startMeasure();
  void measured(std::uint64_t generation, FolderMeasure measure);
  async::Task<void> measureFolderOffMain(std::uint64_t generation, std::string path, FolderMeasurer measure);

  const std::shared_ptr<const AppContext> context_;
  const std::weak_ptr<VolumeCreating> creator_;
  const MountFolderProbes probes_;
  std::vector<std::string> existingMountPaths_;
  std::vector<std::string> existingNames_;
  SizeEditorModel sizeEditor_;
  std::string mountPath_;
  std::optional<std::string> mountPathError_;
  std::string name_;
  bool hasUserEditedName_ = false;
  std::int64_t folderSizeBytes_ = 0;
  bool measuring_ = false;
  // Each chosen folder gets a new number; a measure that comes back with an older one is dropped.
  std::uint64_t generation_ = 0;
  std::stop_source measureStop_;
  async::Signal<> changed_;
  async::Connection sizeEditorChanges_;
  // Last: a closed sheet's measure stops before the rest goes.
  async::TaskScope scope_;
};

}  // namespace tolvane::app
