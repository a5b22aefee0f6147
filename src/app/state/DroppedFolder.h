#pragma once

#include "app/state/VolumeOngoingOperations.h"
#include "async/Executor.h"
#include "observability/TolvaneError.h"
#include "usecases/ErrorReporting.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// A folder dropped on the sidebar, or handed to the app from outside, that cannot become a volume.
// Its alert names the path and says why, in the sentences the new-volume sheet and the create flow
// use for the same three cases.
class SidebarDropError final : public TolvaneError {
 public:
  enum class Case { notDirectory, alreadyMounted, reservedLocation };

  SidebarDropError(Case kind, std::string path);

  [[nodiscard]] Case kind() const { return case_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // The path, then on a line of its own: "The chosen path is not a directory.", "Already in use as a
  // mount point." or the sheet's sentence about sandboxed apps' folders.
  [[nodiscard]] std::optional<std::string> errorDescription() const override;
  // "drop_kind": "not_directory", "already_mounted" or "reserved_location".
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "SidebarDropError"; }
  [[nodiscard]] std::string_view caseName() const override;

  bool operator==(const SidebarDropError& other) const { return case_ == other.case_ && path_ == other.path_; }

 private:
  Case case_;
  std::string path_;
};

// Whether a folder may become a new volume's mount path. Three tests, in this order, the first that
// fails decides: an existing directory; not a mount point (the statx mount root, so a bind mount
// inside one file system counts); not where sandboxed apps keep their data.
struct DroppedFolderCheck {
  struct Probes {
    // MountPointProbe::isMountPoint when none.
    std::function<bool(const std::string& path)> isMountPoint;
    // The home whose sandbox data folders are reserved; the process user's when none.
    std::optional<std::string> home;
  };

  // The path as the check and the request use it: lexically normalised, a trailing "/" removed
  // ("/" stays "/").
  [[nodiscard]] static std::string normalizedPath(std::string_view path);
  // None when the folder is acceptable.
  [[nodiscard]] static std::optional<SidebarDropError> check(const std::string& path, const Probes& probes = {});
};

// The operation name and the context key of a refused folder's report.
inline constexpr std::string_view kValidatingDroppedFolder = "Validating dropped folder";
inline constexpr std::string_view kDroppedPathKey = "dropped_path";

// One folder dropped or opened: an acceptable one raises a new-volume request (source drop, the
// path prefilled, a fresh id) that the main window answers with the new-volume sheet; a refused one
// is reported once (context "Validating dropped folder" with "dropped_path", not silent) and the
// pending request is left as it was. The path is not compared with existing volumes here.
void handleDroppedFolder(std::string_view path, VolumeOngoingOperations& operations, ErrorReporting& errorReporter,
                         const DroppedFolderCheck::Probes& probes = {});

// Folders the system asks the app to open (a second start with a folder, a file manager's "Open
// with"). Only the first is handled, on a later turn of the executor so the caller returns first;
// after it `showMainWindow` runs so the window shows the request or the alert. An empty list does
// nothing at all. Nothing runs once the operations or the reporter are gone.
struct OpenedFolders {
  std::weak_ptr<VolumeOngoingOperations> operations;
  std::weak_ptr<ErrorReporting> errorReporter;
  std::function<void()> showMainWindow;
  DroppedFolderCheck::Probes probes;

  void handle(const std::vector<std::string>& paths, async::Executor& executor) const;
};

}  // namespace tolvane::app
