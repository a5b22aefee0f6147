/*
 * Turns text with code spans into HTML by splitting it first, then escaping each piece and
 * wrapping the code pieces in a font span.
 */
#include "app/ui/CodeText.h"

#include "app/state/CodeSpans.h"

namespace tolvane::app {

QString codeText(const QString& text, TextStyle style) {
  const auto pieces = splitCodeSpans(text.toStdString());
  if (pieces.empty()) return text.toHtmlEscaped();
  const QFont mono = Theme::monospaceFont(style);
  const QString codeOpen = QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px;\">")
                               .arg(mono.family().toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")))
                               .arg(Theme::pixelSize(style));
  // HTML would otherwise collapse runs of spaces and drop line breaks.
  QString html = QStringLiteral("<span style=\"white-space:pre-wrap;\">");
  for (const auto& piece : pieces) {
    // Escaping comes before the tags are added, so `a<b` becomes `a&lt;b` while the spans stay
    // markup.
    const QString escaped = QString::fromStdString(piece.text).toHtmlEscaped();
    if (piece.kind == CodeSpanPiece::Kind::code) {
      html += codeOpen + escaped + QStringLiteral("</span>");
    } else {
      html += escaped;
    }
  }
  return html + QStringLiteral("</span>");
}

}  // namespace tolvane::app
