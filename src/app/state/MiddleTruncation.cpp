/*
 * Splits the text into line views, then joins the head and tail around an ellipsis line when there
 * are too many.
 */
#include "app/state/MiddleTruncation.h"

#include <vector>

namespace tolvane::app {

std::string truncateMiddleLines(std::string_view text, std::size_t maxLines) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A limit of 0 means no limit. Text returned here keeps its final line feed; a shortened result
  // ends without one.
  if (lines.size() <= maxLines || maxLines == 0) return std::string(text);
  if (maxLines == 1) return "…";
  // One line goes to the ellipsis; the head gets the larger half of the rest.
  const std::size_t kept = maxLines - 1;
  // For 50 lines, kept is 49, head 25 and tail 24.
  const std::size_t head = (kept + 1) / 2;
  const std::size_t tail = kept - head;
  std::string result;
  for (std::size_t i = 0; i < head; ++i) {
    result += lines[i];
    result += '\n';
  }
  result += "…";
  for (std::size_t i = lines.size() - tail; i < lines.size(); ++i) {
    result += '\n';
    result += lines[i];
  }
  return result;
}

}  // namespace tolvane::app
