/*
 * Defines the comparison choices together with their text form and the way back from it.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

// How saving and restoring decide that a file changed.
enum class FileComparisonMethod { sizeAndModTime, checksum };

inline constexpr std::array<FileComparisonMethod, 2> kAllFileComparisonMethods{
    FileComparisonMethod::sizeAndModTime, FileComparisonMethod::checksum};

// Anything but `checksum` takes the last branch, so a new enumerator would need its own text here.
[[nodiscard]] constexpr std::string_view rawValue(FileComparisonMethod method) {
  return method == FileComparisonMethod::checksum ? "checksum" : "sizeAndModTime";
}

// Case-sensitive: "Checksum" or empty text gives none, leaving the fallback to the caller.
[[nodiscard]] constexpr std::optional<FileComparisonMethod> fileComparisonMethodFromRawValue(std::string_view text) {
  if (text == "sizeAndModTime") return FileComparisonMethod::sizeAndModTime;
  if (text == "checksum") return FileComparisonMethod::checksum;
  return std::nullopt;
}

}  // namespace tolvane
