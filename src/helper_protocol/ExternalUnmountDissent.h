#pragma once

#include <string_view>

namespace tolvane {

// The one text of every refusal of an outside unmount: the helper writes it to the journal, the
// app shows it as a notification.
inline constexpr std::string_view kDissentText = "Tolvane is saving the volume's contents to disk.";

}  // namespace tolvane
