#pragma once

#include "util/Uuid.h"

namespace tolvane {

// Between `beginSelfBypass` and `endSelfBypass` the app's outside-unmount approval lets an unmount
// of that volume through (it is our own). The tool has none.
class UnmountSelfBypassing {
 public:
  virtual ~UnmountSelfBypassing() = default;
  virtual void beginSelfBypass(const Uuid& volumeId) = 0;
  virtual void endSelfBypass(const Uuid& volumeId) = 0;

 protected:
  UnmountSelfBypassing() = default;
  UnmountSelfBypassing(const UnmountSelfBypassing&) = default;
  UnmountSelfBypassing& operator=(const UnmountSelfBypassing&) = default;
};

}  // namespace tolvane
