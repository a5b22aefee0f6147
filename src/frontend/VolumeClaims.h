#pragma once

#include "core/model/ClaimRole.h"
#include "core/model/ClaimState.h"
#include "util/Uuid.h"

#include <filesystem>
#include <memory>

namespace tolvane {
// Named here only for the constructor the wiring and the tests use; a front end never sees its
// definition.
class VolumeUnmountClaimStore;
}  // namespace tolvane

namespace tolvane::frontend {

// The claims the programs take on a volume before they save, unmount or delete it (one lock file per
// volume in the data directory), as a front end reads them: who holds a volume's claim at this
// moment. The app's periodic saves and its approval of outside unmounts step aside for a claim the
// tool or a helper's save job holds.
class VolumeClaims {
 public:
  // The claims under `root` (the data directory of a test run), seen as the holder `role`.
  VolumeClaims(const std::filesystem::path& root, ClaimRole role);
  // Over a claim store of the core's: the front end's own, so that its own claims read as held by
  // itself.
  explicit VolumeClaims(std::shared_ptr<const VolumeUnmountClaimStore> store);

  // Free, held by this holder, or held by another process (which one, as its lock file says).
  [[nodiscard]] ClaimState state(const Uuid& volumeId) const;

 private:
  std::shared_ptr<const VolumeUnmountClaimStore> store_;
};

}  // namespace tolvane::frontend
