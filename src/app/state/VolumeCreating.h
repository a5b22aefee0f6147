#pragma once

#include "core/model/Volume.h"

namespace tolvane::app {

// Receives the volume the new-volume sheet's Create made: it closes the sheet and starts creating
// the volume (in the app: MainWindowController::performCreate). Main executor only.
class VolumeCreating {
 public:
  virtual ~VolumeCreating() = default;
  virtual void performCreate(const Volume& volume) = 0;

 protected:
  VolumeCreating() = default;
  VolumeCreating(const VolumeCreating&) = default;
  VolumeCreating& operator=(const VolumeCreating&) = default;
};

}  // namespace tolvane::app
