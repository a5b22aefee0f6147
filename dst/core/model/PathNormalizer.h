#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The one canonical text of a mount path: trailing "/" characters are dropped while the text is
// longer than one character, so "/" stays "/" and "/a/b///" becomes "/a/b". Nothing else changes
// (no tilde, symlink, "." or ".." handling, inner "//" kept), so a typed path and a stored path
// compare equal whether or not either ends in a slash.
[[nodiscard]] std::string withoutTrailingSlash(std::string_view path);

}  // namespace tolvane
