#include "app/state/CodeSpans.h"

namespace tolvane::app {

std::vector<CodeSpanPiece> splitCodeSpans(std::string_view text) {
  std::vector<CodeSpanPiece> pieces;
  std::size_t cursor = 0;  // end of the last piece emitted
  std::size_t search = 0;  // where the next opening backtick may be
  while (true) {
    const std::size_t open = text.find('`', search);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) {
      // An empty pair: its second backtick may still open a span.
      search = close;
      continue;
    }
    if (open > cursor) pieces.push_back({CodeSpanPiece::Kind::plain, std::string(text.substr(cursor, open - cursor))});
    pieces.push_back({CodeSpanPiece::Kind::code, std::string(text.substr(open + 1, close - open - 1))});
    cursor = close + 1;
    search = cursor;
  }
  if (cursor < text.size()) pieces.push_back({CodeSpanPiece::Kind::plain, std::string(text.substr(cursor))});
  return pieces;
}

}  // namespace tolvane::app
