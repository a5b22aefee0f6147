#pragma once

#include <string_view>

namespace tolvane {

// The text of a refusal of an outside unmount whose volume is being saved (by a save job of the
// helper, or by the app or the tool that is taking the volume down itself): the helper writes it to
// the journal, the app shows it as a notification.
inline constexpr std::string_view kDissentText = "Tolvane is saving the volume's contents to disk.";

// The text of a refusal that saves nothing: the helper could not tell for sure which volume it is,
// or nothing can save it now, so its content stays in memory just as it was. An unmount through
// Tolvane, which names the volume, saves it.
inline constexpr std::string_view kKeptUnsavedDissentText =
    "Tolvane kept the volume mounted and saved nothing. Unmount it with Tolvane to save it, or copy out what you "
    "want to keep first.";

}  // namespace tolvane
