#pragma once

#include "core/model/Volume.h"
#include "usecases/PathTest.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane::UseCaseSupport {

// Where a volume's mount is, as the use cases decide on it: root's volumes are known by the file
// system mounted for them (RecordedMount), whatever their path leads to now; anyone else's by the
// path itself.
struct VolumePlace {
  enum class Kind {
    atItsPath,  // mounted at its path
    elsewhere,  // root's volume, mounted, but its path no longer leads to it
    notMounted,
  };
  Kind kind = Kind::notMounted;
  std::optional<std::string> where;  // elsewhere: its mount point now, when it can be found

  [[nodiscard]] bool mounted() const { return kind != Kind::notMounted; }
};

// Blocking: reads the mount table and the volume's record.
using VolumeLocator = std::function<VolumePlace(const Volume&)>;

// The real one: the recorded file system in a process that is root, the mount point test on the
// path in any other.
[[nodiscard]] VolumePlace liveVolumePlace(const Volume& volume);

// `locate` when there is one, else `isMountPoint` on the volume's path.
[[nodiscard]] VolumePlace placeOf(const VolumeLocator& locate, const MountPointTest& isMountPoint,
                                  const Volume& volume);

}  // namespace tolvane::UseCaseSupport
