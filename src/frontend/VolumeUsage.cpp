#include "frontend/VolumeUsage.h"

#include "core/mounting/FilesystemCapacityProbe.h"
#include "usecases/FolderContentSize.h"
#include "usecases/MountPathValidator.h"

namespace tolvane::frontend {

std::int64_t measureVolumeUsage(const std::string& path, bool live) {
  // Once the tmpfs is gone the path is a plain folder on the disk below it, whose statvfs figure
  // is the whole disk's: only our own mount is measured as a file system.
  if (live && MountPathValidator::isOwnVolumeMountPoint(path)) {
    if (const auto capacity = FilesystemCapacityProbe::read(path)) return capacity->usedBytes();
  }
  return FolderContentSize::bytes(path);
}

}  // namespace tolvane::frontend
