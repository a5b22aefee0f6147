#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::app {

// The longest message an alert shows, in lines.
inline constexpr std::size_t kAlertMessageMaxLines = 50;

// `text` when it has at most `maxLines` lines; otherwise its first and last lines with one line
// "…" between them, `maxLines` lines in all, so both the start of a failure and its final cause
// stay visible. Lines end at "\n"; a trailing line feed ends the last line.
[[nodiscard]] std::string truncateMiddleLines(std::string_view text, std::size_t maxLines = kAlertMessageMaxLines);

}  // namespace tolvane::app
