/*
 * Decides whether a volume may be mounted at a path by putting a fixed series of questions to it
 * and returning the first error found. The mount, reserved-place and root-only questions go to
 * callables handed in at construction, and existence and listing questions go to the file system
 * object; live() wires in the real ones. Control ends in rootOnlyProblem for a path that passes,
 * whether it exists already or is still to be created. The path helpers work on text alone, so
 * upward checks need no disk access of their own.
 */
#include "usecases/MountPathValidator.h"

#include "core/model/ReservedPathCheck.h"
#include "core/mounting/OwnVolumeMount.h"
#include "platform/MountPointProbe.h"
#include "platform/MountTable.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

std::string appendingComponent(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

// Only containsMountPoint and rootOnly are tested for emptiness before use. The other callables
// and the file system are called directly, so they must be set.
MountPathValidator::MountPathValidator(std::shared_ptr<const FileSystem> fileSystem,
                                       UseCaseSupport::MountPointTest isMountPoint,
                                       UseCaseSupport::VolumeMountRootTest isVolumeMountPoint,
                                       PathPredicate isReservedLocation, PathPredicate containsMountPoint,
                                       RootOnlyTest rootOnly)
    : fileSystem_(std::move(fileSystem)),
      isMountPoint_(std::move(isMountPoint)),
      isVolumeMountPoint_(std::move(isVolumeMountPoint)),
      isReservedLocation_(std::move(isReservedLocation)),
      containsMountPointTest_(std::move(containsMountPoint)),
      rootOnly_(std::move(rootOnly)) {}

MountPathValidator MountPathValidator::live() {
  return MountPathValidator(std::make_shared<FileSystemReal>(), &MountPointProbe::isMountPoint, &isOwnVolumeMountPoint,
                            liveIsReservedLocation(), &mountTableHasMountBelow, liveRootOnlyTest());
}

MountPathValidator::RootOnlyTest MountPathValidator::liveRootOnlyTest() {
  return &platform::foreignControlForRoot;
}

std::optional<PathValidationError> MountPathValidator::rootOnlyProblem(const std::string& path) const {
  // An unset test counts as passed.
  if (!rootOnly_) return std::nullopt;
  auto control = rootOnly_(path);
  if (!control) return std::nullopt;
  return PathValidationError::notRootsAlone(path, std::move(*control));
}

bool MountPathValidator::mountTableHasMountBelow(const std::string& directory) {
  // The table holds resolved paths, so the folder is resolved too. Links below it are not
  // resolved: a mount reached only through a link is not below the folder, as in a walk that
  // does not follow links.
  char resolved[PATH_MAX];
  // A path that cannot be resolved, such as a missing one, is answered as having no mount below.
  if (::realpath(directory.c_str(), resolved) == nullptr) return false;
  std::string prefix = resolved;
  // The closing slash stops "/a/bc" from counting as below "/a/b". A resolved "/" already ends in
  // one.
  if (prefix.back() != '/') prefix.push_back('/');
  for (const auto& entry : MountTable::current()) {
    // The size test matters for "/", whose own table entry equals the prefix and is not below it.
    if (entry.mountPoint.size() > prefix.size() && entry.mountPoint.starts_with(prefix)) return true;
  }
  return false;
}

bool MountPathValidator::isOwnVolumeMountPoint(const std::string& path) {
  return isOurTmpfsMountRoot(path);
}

MountPathValidator::PathPredicate MountPathValidator::liveIsReservedLocation() {
  return [](const std::string& path) { return ReservedPathCheck::isReservedLocation(path); };
}

std::string MountPathValidator::parentPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  // A bare name or an empty path has no parent, and validate then skips the parent check.
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  // Doubled separators leave a slash behind: "/a//b" is cut to "/a/", then trimmed to "/a".
  std::string parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

std::optional<PathValidationError> MountPathValidator::validate(const std::string& path,
                                                                const std::set<std::string>& existingMountPaths) const {
  if (isReservedLocation_(path)) return PathValidationError::reservedLocation();
  // The caller must leave the volume's own path out of the set, as performMount does, or a remount
  // would be refused as a duplicate.
  if (existingMountPaths.contains(path)) return PathValidationError::duplicateOfExistingVolume(path);
  const std::string parent = parentPath(path);
  if (!parent.empty() && !fileSystem_->fileExists(parent)) return PathValidationError::parentMissing();
  // Asked before the existence test, so a path still to be created inside one of our volumes is
  // refused too.
  if (hasVolumeAbove(path)) return PathValidationError::ancestorIsMountPoint();
  if (!fileSystem_->fileExists(path)) return rootOnlyProblem(path);
  if (!fileSystem_->isDirectory(path)) return PathValidationError::nonDirectory();
  // The search below the path does not test the path itself, so it is asked here.
  if (isMountPoint_(path)) return PathValidationError::alreadyMounted(path);
  if (containsMountPointTest_ ? containsMountPointTest_(path) : containsMountPoint(path)) {
    return PathValidationError::containsMountPoint();
  }
  return rootOnlyProblem(path);
}

bool MountPathValidator::hasVolumeAbove(const std::string& path) const {
  std::string current = parentPath(path);
  // For "/a/b/c" this asks "/a/b", then "/a", and stops at "/" unasked. A relative path ends on
  // the empty parent.
  while (!current.empty() && current != "/") {
    if (isVolumeMountPoint_(current)) return true;
    std::string next = parentPath(current);
    if (next == current) return false;
    current = std::move(next);
  }
  return false;
}

bool MountPathValidator::containsMountPoint(const std::string& directory) const {
  // Depth first in listing order, with an explicit stack so a deep tree cannot exhaust the
  // thread's stack. Each frame is a directory's remaining children.
  struct Frame {
    std::string directory;
    std::vector<std::string> names;
    // Index of the next child, so the frame resumes with the following sibling once a subtree is
    // done.
    std::size_t next = 0;
  };
  auto listing = [this](const std::string& dir) -> std::vector<std::string> {
    try {
      return fileSystem_->contentsOfDirectory(dir);
    } catch (const std::exception&) {
      return {};  // an unreadable folder counts as holding no mount point
    }
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{directory, listing(directory), 0});
  while (!stack.empty()) {
    // This reference dies when the push below reallocates the stack, so child is a string of its
    // own and the frame is not touched after that push.
    Frame& frame = stack.back();
    if (frame.next >= frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string child = appendingComponent(frame.directory, frame.names[frame.next++]);
    if (fileSystem_->isSymbolicLink(child) || !fileSystem_->isDirectory(child)) continue;
    // Asked before listing, so the walk ends at a mount without reading what it holds.
    if (isMountPoint_(child)) return true;
    auto names = listing(child);
    stack.push_back(Frame{child, std::move(names), 0});
  }
  return false;
}

}  // namespace tolvane
