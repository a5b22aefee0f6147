#pragma once

#include "core/model/SaveSyncStage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::app {

// The line of text an unmount sheet row shows while its volume is saved, and once it is.
namespace SyncProgressLabel {

// "Reimporting" for `reimporting`, "Saving" otherwise.
[[nodiscard]] std::string_view verb(SaveSyncStage stage);
// The count for display, with the byte formatter the error texts use (decimal units).
[[nodiscard]] std::string formattedBytes(std::int64_t bytes);

// The verb, then "…" when no byte has been counted yet (0 or less), else a blank and the count.
[[nodiscard]] std::string label(std::int64_t bytes, SaveSyncStage stage);
[[nodiscard]] std::string label(std::int64_t bytes, SaveSyncStage stage, std::string_view formatted);

// "Saved" when nothing was saved (less than 1), else "Saved · " and the count.
[[nodiscard]] std::string savedLabel(std::int64_t bytes);
[[nodiscard]] std::string savedLabel(std::int64_t bytes, std::string_view formatted);

}  // namespace SyncProgressLabel
}  // namespace tolvane::app
