#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeBackend.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/UseCaseSupport.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// The mount-and-restore step the create and the mount use cases share: the restore workflow under
// save progress, with a remount action that mounts the tmpfs and an unmount action that, when the
// fill fails, first measures whether the volume ran full and then takes it down. Whatever the
// workflow did, a failed restore never leaves the tmpfs mounted when it can be unmounted: a partly
// filled volume would later be saved over the saved copy and the folder.
namespace MountAndRestore {

struct Request {
  Volume volume;
  std::shared_ptr<VolumeRuntimeStoring> runtimeStore;
  std::shared_ptr<VolumeBackend> backend;
  ContentWorkflows::Restore restore;
  // Mounts the tmpfs (blocking, off the main executor).
  using Remount = std::function<void(const Volume& volume)>;
  Remount remount;
  UseCaseSupport::VolumeMountRootTest isVolumeMountRoot;
  UseCaseSupport::VolumeFullTest volumeFull;
};

struct Failure {
  std::exception_ptr error;
  // The remount action ran: a tmpfs was mounted at the path.
  bool wasMounted = false;
  // It is still mounted (taking it down failed).
  bool stillMounted = false;
  // The volume was out of room when the fill failed; only measured while the path was the tmpfs.
  bool volumeWasFull = false;
  // Why taking it down failed, when it did.
  std::exception_ptr unmountError;
};

// None when the volume was mounted and filled. Call inside a task on the main executor.
async::Task<std::optional<Failure>> run(Request request);

// What a fill that ran the volume full tells the user: how much the folder's saved content holds
// against the volume's size.
struct TooLargeFolder {
  std::string path;
  std::int64_t folderBytes = 0;
  std::int64_t capacityBytes = 0;
};

// Measures the volume's saved snapshot off the main executor. Call inside a task on the main
// executor.
async::Task<TooLargeFolder> measureTooLargeFolder(Volume volume);

}  // namespace MountAndRestore
}  // namespace tolvane
