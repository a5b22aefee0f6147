/*
 * Trims a view, then copies it once; empty text stays empty.
 */
#include "core/model/PathNormalizer.h"

namespace tolvane {

std::string withoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace tolvane
