#pragma once

namespace tolvane {

// How the last unmount ended: `clean` after a full save; `partialSave` when the save reached the
// saved copy but mirroring it back into the folder on disk failed (the folder keeps its old
// content).
enum class UnmountOutcome { clean, partialSave };

}  // namespace tolvane
