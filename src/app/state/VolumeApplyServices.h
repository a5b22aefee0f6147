#pragma once

#include "app/state/RemoteProvisioning.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/model/VolumeRuntime.h"
#include "usecases/UnmountVolumeOutcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {
class VolumeRuntimeStoring;
}

namespace tolvane::app {

struct AppUseCases;

// What applying an edited volume on the detail screen does outside the screen: unmount before a
// resize, mount again after it, remove a remote the volume no longer uses, and the two looks at
// the live state that tell whether the unmount really took the volume down. A value; an apply
// task keeps its own copy, so it runs to its end after the screen is gone.
struct VolumeApplyServices {
  async::Executor* executor = nullptr;
  // Saves (when saving is on) and unmounts; the operation reports its own failures.
  std::function<async::Task<UnmountVolumeOutcome>(Volume)> unmount;
  // Mounts with errors reported; the flag says whether it mounted.
  std::function<async::Task<bool>(Volume)> mount;
  std::shared_ptr<RemoteProvisioning> provisioning;
  std::function<VolumeRuntime(const Uuid&)> runtimeOf;
  // The volume as stored now (with the dates the unmount recorded), for the remount.
  std::function<std::optional<Volume>(const Uuid&)> storedVolumeOf;
  std::function<bool(const std::string& path)> isMountPoint;

  // The app's own: the operations' unmount (no skipping of the save) and mount (errors shown), the
  // runtime store and the mount-point probe.
  [[nodiscard]] static VolumeApplyServices from(async::Executor& executor, const AppUseCases& useCases,
                                                std::shared_ptr<RemoteProvisioning> provisioning,
                                                VolumeRuntimeStoring& runtimes,
                                                std::function<std::optional<Volume>(const Uuid&)> storedVolumeOf);
};

}  // namespace tolvane::app
