#pragma once

namespace tolvane::app {

// The answer of the delete dialog: the folder goes with the volume, the folder stays with its data,
// or nothing happens.
enum class DeleteVolumeChoice { deleteFolder, keepFolder, cancel };

}  // namespace tolvane::app
