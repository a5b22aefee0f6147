#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"

namespace tolvane {

// The answer of the busy-volume port.
enum class BusyVolumeOutcome {
  clear,      // go on with the unmount
  cancelled,  // the user cancelled; leave the volume mounted
};

// Lets the user deal with the processes that hold files on a volume about to be saved and
// unmounted (the app's unmount sheet, the tool's prompt).
class BusyVolumeResolving {
 public:
  virtual ~BusyVolumeResolving() = default;
  virtual async::Task<BusyVolumeOutcome> resolve(Volume volume) = 0;

 protected:
  BusyVolumeResolving() = default;
  BusyVolumeResolving(const BusyVolumeResolving&) = default;
  BusyVolumeResolving& operator=(const BusyVolumeResolving&) = default;
};

}  // namespace tolvane
