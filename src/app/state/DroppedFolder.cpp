/*
 * Turns a folder path dropped or opened from outside into either a pending new-volume request or a
 * reported refusal. OpenedFolders::handle posts the first path to an executor, where
 * handleDroppedFolder normalizes it, runs the check and then does one of the two. The check and
 * the request use the same normalized string, so the path that was tested is the path that gets
 * prefilled. SidebarDropError keeps only a case and a path and derives its alert text, telemetry
 * tag and case name from them.
 */
#include "app/state/DroppedFolder.h"

#include "app/state/NewVolumeSheetModel.h"
#include "core/model/ReservedPathCheck.h"

#include "frontend/PathRules.h"
#include "platform/MountPointProbe.h"

#include <sys/stat.h>

#include <filesystem>

namespace tolvane::app {
namespace {

// What the create flow says of a path that is no folder.
constexpr std::string_view kNotDirectoryReason = "The chosen path is not a directory.";

std::string_view dropKind(SidebarDropError::Case kind) {
  switch (kind) {
    case SidebarDropError::Case::notDirectory: return "not_directory";
    case SidebarDropError::Case::alreadyMounted: return "already_mounted";
    case SidebarDropError::Case::reservedLocation: return "reserved_location";
  }
  return "not_directory";
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  // stat rather than lstat, so a link is judged by its target; a path that cannot be examined at
  // all counts as no directory.
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

SidebarDropError::SidebarDropError(Case kind, std::string path) : case_(kind), path_(std::move(path)) {
  // Built from the members, since the parameter `path` has already been moved from here.
  setWhat("Dropped folder refused (" + std::string(dropKind(case_)) + "): " + path_);
}

std::optional<std::string> SidebarDropError::errorDescription() const {
  std::string_view reason;
  switch (case_) {
    case Case::notDirectory: reason = kNotDirectoryReason; break;
    case Case::alreadyMounted: reason = MountFolderMessages::mountPoint; break;
    case Case::reservedLocation: reason = MountFolderMessages::reserved; break;
  }
  return path_ + "\n" + std::string(reason);
}

std::optional<TelemetryProperties> SidebarDropError::telemetryProperties() const {
  return TelemetryProperties{{"drop_kind", std::string(dropKind(case_))}};
}

std::string_view SidebarDropError::caseName() const {
  switch (case_) {
    case Case::notDirectory: return "notDirectory";
    case Case::alreadyMounted: return "alreadyMounted";
    case Case::reservedLocation: return "reservedLocation";
  }
  return "notDirectory";
}

std::string DroppedFolderCheck::normalizedPath(std::string_view path) {
  if (path.empty()) return {};
  // Works on the text alone and resolves no links: "/srv/a/../b/" becomes "/srv/b/", and the loop
  // below then leaves "/srv/b".
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<SidebarDropError> DroppedFolderCheck::check(const std::string& path, const Probes& probes) {
  // A symlink to a directory is followed, as the file manager would open it.
  if (!isDirectory(path)) return SidebarDropError(SidebarDropError::Case::notDirectory, path);
  const bool mounted = probes.isMountPoint ? probes.isMountPoint(path) : MountPointProbe::isMountPoint(path);
  if (mounted) return SidebarDropError(SidebarDropError::Case::alreadyMounted, path);
  const bool reserved = probes.home ? ReservedPathCheck::isReservedLocation(path, *probes.home)
                                    : ReservedPathCheck::isReservedLocation(path);
  if (reserved) return SidebarDropError(SidebarDropError::Case::reservedLocation, path);
  return std::nullopt;
}

void handleDroppedFolder(std::string_view droppedPath, VolumeOngoingOperations& operations,
                         ErrorReporting& errorReporter, const DroppedFolderCheck::Probes& probes) {
  const std::string path = DroppedFolderCheck::normalizedPath(droppedPath);
  if (auto refused = DroppedFolderCheck::check(path, probes)) {
    // The exception pointer holds a copy of the refusal with its concrete type, so the reporter
    // can recover it as a TolvaneError instead of wrapping it.
    errorReporter.report(
        std::make_exception_ptr(*refused),
        ErrorContext::useCase(std::string(kValidatingDroppedFolder), {{std::string(kDroppedPathKey), path}}),
        std::nullopt, std::nullopt, std::nullopt, false);
    return;
  }
  PendingNewDiskRequest request;
  request.id = Uuid::random();
  request.prefilledMountPath = path;
  request.source = PendingNewDiskRequest::Source::drop;
  operations.pendingNewDiskRequest.set(std::move(request));
}

void OpenedFolders::handle(const std::vector<std::string>& paths, async::Executor& executor) const {
  if (paths.empty()) return;
  // Everything is captured by copy, because neither this object nor `paths` has to outlive the
  // call. The two targets stay weak pointers, so queued work does not prolong their lives.
  auto work = [operations = operations, errorReporter = errorReporter, showMainWindow = showMainWindow, probes = probes,
               path = paths.front()] {
    // Both are locked for the whole run, as handleDroppedFolder takes plain references.
    const auto liveOperations = operations.lock();
    const auto liveReporter = errorReporter.lock();
    if (!liveOperations || !liveReporter) return;
    handleDroppedFolder(path, *liveOperations, *liveReporter, probes);
    if (showMainWindow) showMainWindow();
  };
  executor.post(std::move(work));
}

}  // namespace tolvane::app
