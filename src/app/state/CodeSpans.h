#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// One piece of a text whose technical words are marked with backticks: plain text, or a code span
// (shown in a monospaced font) without its backticks.
struct CodeSpanPiece {
  enum class Kind { plain, code };
  Kind kind = Kind::plain;
  std::string text;

  bool operator==(const CodeSpanPiece&) const = default;
};

// Splits `text` at its code spans: a backtick, one or more characters that are not backticks (line
// breaks included) and a closing backtick, found leftmost first and never overlapping. A lone
// backtick or an empty pair is no span and stays in the plain text; after an empty pair the search
// resumes at its second backtick ("a``b`c" has the span "b"). An empty text gives no pieces.
[[nodiscard]] std::vector<CodeSpanPiece> splitCodeSpans(std::string_view text);

}  // namespace tolvane::app
