#pragma once

namespace tolvane {

// Stage of a running save: mirroring the volume into its saved copy, then (after the unmount)
// mirroring the saved copy back into the folder on disk.
enum class SaveSyncStage { saving, reimporting };

}  // namespace tolvane
