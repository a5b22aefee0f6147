/*
 * Folds case with ICU by way of UTF-16 and compares the folded texts. Nothing is normalized:
 * composed and decomposed forms of a letter stay different.
 */
#include "util/CaseFold.h"

#include <unicode/unistr.h>
#include <unicode/uchar.h>

namespace tolvane {

std::string caseFolded(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return caseFolded(a) == caseFolded(b); }

}  // namespace tolvane
