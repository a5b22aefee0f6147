#pragma once

#include "core/errors/PathValidationError.h"
#include "usecases/FileSystem.h"
#include "platform/RootOnlyFolder.h"
#include "usecases/PathTest.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

// Decides whether a path may carry a new tmpfs mount. Walks whole trees: run it off the main
// executor. Free of state; callable from any thread.
class MountPathValidator {
 public:
  using PathPredicate = std::function<bool(const std::string& path)>;
  // What lets another user than root change the folder, the way to it or what it holds; none when
  // nothing does, or when the check does not apply (a user's own volume).
  using RootOnlyTest = std::function<std::optional<platform::ForeignControl>(const std::string& path)>;

  // `isMountPoint`: the path is the root of any mounted file system. `isVolumeMountPoint`: the path
  // is the root of one of our own volumes (a tmpfs whose source is "tolvane"); other tmpfs mounts
  // (/dev/shm, /run/user/<uid>, often /tmp) are ordinary places. `isReservedLocation`: the
  // app-sandbox container trees. `containsMountPoint`: some file system is mounted anywhere below
  // the directory; when empty, the tree is walked through `fileSystem` and `isMountPoint`.
  // `rootOnly`: asked last; none skips it.
  MountPathValidator(std::shared_ptr<const FileSystem> fileSystem, UseCaseSupport::MountPointTest isMountPoint,
                     UseCaseSupport::VolumeMountRootTest isVolumeMountPoint,
                     PathPredicate isReservedLocation = liveIsReservedLocation(),
                     PathPredicate containsMountPoint = {}, RootOnlyTest rootOnly = {});

  // The real file system, MountPointProbe::isMountPoint, `isOwnVolumeMountPoint`, ReservedPathCheck,
  // and `liveRootOnlyTest`.
  [[nodiscard]] static MountPathValidator live();
  // For a process running as root, platform::foreignControl: root's own volumes and the copies it
  // makes for them go only where no one else can change the folder, the way to it or what it holds.
  // Nothing for anyone else, whose saves run as themselves.
  [[nodiscard]] static RootOnlyTest liveRootOnlyTest();
  // The path is the mount root of a tmpfs whose source is ours.
  [[nodiscard]] static bool isOwnVolumeMountPoint(const std::string& path);
  [[nodiscard]] static PathPredicate liveIsReservedLocation();
  // Reads the mount table once instead of walking the tree: a folder of a million entries is
  // checked as fast as an empty one.
  [[nodiscard]] static bool mountTableHasMountBelow(const std::string& directory);

  // None when the path may be used. The first rule that applies decides: reserved location;
  // equal to a registered mount path (exact text); missing parent; inside one of our volumes;
  // missing (fine, unless the way to it is not root's alone: the caller creates it); not a
  // directory; a mount point itself; a mount point anywhere below it (symbolic links not
  // followed); not root's alone.
  [[nodiscard]] std::optional<PathValidationError> validate(const std::string& path,
                                                            const std::set<std::string>& existingMountPaths) const;

  // The path without its last component, as a file browser reads it: "/a/b" gives "/a", "/a"
  // gives "/", "a" gives "" and "/" stays "/". Trailing "/" characters are dropped first.
  [[nodiscard]] static std::string parentPath(const std::string& path);

 private:
  [[nodiscard]] bool hasVolumeAbove(const std::string& path) const;
  [[nodiscard]] bool containsMountPoint(const std::string& directory) const;
  [[nodiscard]] std::optional<PathValidationError> rootOnlyProblem(const std::string& path) const;

  std::shared_ptr<const FileSystem> fileSystem_;
  UseCaseSupport::MountPointTest isMountPoint_;
  UseCaseSupport::VolumeMountRootTest isVolumeMountPoint_;
  PathPredicate isReservedLocation_;
  PathPredicate containsMountPointTest_;
  RootOnlyTest rootOnly_;
};

}  // namespace tolvane
