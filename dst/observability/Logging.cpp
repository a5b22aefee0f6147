/*
 * Scans the name once from left to right, letting each non-empty piece replace the one before.
 */
#include "observability/Logging.h"

namespace tolvane {

std::string tagName(std::string_view qualifiedName) {
  const std::string_view cut = qualifiedName.substr(0, qualifiedName.find('<'));
  std::string_view last;
  std::size_t start = 0;
  while (start <= cut.size()) {
    std::size_t end = cut.find_first_of(".:", start);
    if (end == std::string_view::npos) end = cut.size();
    // In "a::B" the second colon ends an empty piece, which must not overwrite `last`.
    if (end > start) last = cut.substr(start, end - start);
    start = end + 1;
  }
  if (last.empty()) return std::string(cut);
  return std::string(last);
}

}  // namespace tolvane
