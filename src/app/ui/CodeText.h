#pragma once

#include "app/ui/Theme.h"

#include <QString>

namespace tolvane::app {

// Rich text for a QLabel: `text` with its backtick spans (app/state/CodeSpans.h) set in the
// monospaced font of `style`, without their backticks. Every piece is escaped, so names and paths
// in `text` show as typed; spaces and line breaks are kept. Plain pieces take the label's own font
// and colour, so a caller's bold or italics reach them. An empty text gives an empty string.
[[nodiscard]] QString codeText(const QString& text, TextStyle style = TextStyle::body);

}  // namespace tolvane::app
