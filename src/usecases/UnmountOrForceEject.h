#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "util/Uuid.h"

#include <exception>
#include <functional>
#include <memory>

namespace tolvane {

// The one step with which the use cases take a volume's tmpfs down: an unmount through the volume
// backend and, when that is refused because the volume is busy, the forced form (on Linux the
// privileged lazy detach: holders keep what they hold, and what they write afterwards is lost, so
// callers save first). Around both it opens and closes the app's self-bypass exactly once on every
// road, so the app's outside-unmount approval lets this unmount through and never lets later
// outside unmounts through by mistake. It touches neither the runtime, the store nor the claim.
struct UnmountOrForceEject {
  using Bypass = std::function<void(const Uuid& volumeId)>;
  // Blocking; run off the main executor. Throws when the volume could not be detached.
  using ForceDetach = std::function<void(const Volume& volume)>;

  // Called on the main executor before the unmount and after it, whatever its outcome. The tool
  // has no approval session and leaves both empty.
  Bypass beginSelfBypass;
  Bypass endSelfBypass;
  // The forced unmount; without one, a busy refusal is thrown as it came.
  ForceDetach forceDetach;

  // Returns when the backend unmounted the volume or the forced form detached it; throws the
  // backend's error (or the forced form's) otherwise. Call inside a task on the main executor.
  [[nodiscard]] async::Task<void> execute(Volume volume, std::shared_ptr<VolumeBackend> backend) const;

  // A refusal that says the volume is busy: a HelperError refusal or UnmountError refusal whose
  // message says "resource busy" or "target is busy" (any letter case), or a system error EBUSY.
  // Transport failures never count, whatever their text.
  [[nodiscard]] static bool isBusyRefusal(const std::exception_ptr& error);

  // "umount -l <path>" as root (directly, or through sudo -n): succeeds when the path is no longer
  // a mount point afterwards, also when umount said it was not mounted; throws
  // UnmountError::unmountFailed with umount's words otherwise.
  [[nodiscard]] static ForceDetach privilegedLazyDetach(PrivilegedCommandRunner runner);
};

}  // namespace tolvane
