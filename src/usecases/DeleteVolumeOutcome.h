#pragma once

namespace tolvane {

// How a delete ended.
enum class DeleteVolumeOutcome {
  deleted,         // the volume is forgotten
  kept,            // a failure was reported; the volume is still registered
  claimedByOther,  // another process holds the claim; nothing changed
};

}  // namespace tolvane
