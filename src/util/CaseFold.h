#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Unicode full case folding of UTF-8 text (invalid sequences are kept as U+FFFD).
[[nodiscard]] std::string caseFolded(std::string_view utf8);
// Equal after case folding: "STRASSE" equals "straße", "Émile" equals "éMILE".
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tolvane
