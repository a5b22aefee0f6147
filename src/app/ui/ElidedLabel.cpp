/*
 * Draws a single line of text cut to the room it has, and offers the same cutting for names inside
 * sentences. The label stores the full text and works out the cut on each paint, so a resize
 * leaves no shortened copy to refresh. Size hints and tooltip come from the full text.
 */
#include "app/ui/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

namespace tolvane::app {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : ElidedLabel(QString(), mode, parent) {}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QFrame(parent), text_(text), mode_(mode) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  updateToolTip();
}

void ElidedLabel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  setAccessibleName(text);
  updateToolTip();
  // The size hint depends on the text, so the layout must ask again; `update` then repaints even
  // if the size stays the same.
  updateGeometry();
  update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  mode_ = mode;
  // Repainting is enough here, because neither size hint depends on the mode.
  update();
}

void ElidedLabel::setFullTextToolTip(bool enabled) {
  fullTextToolTip_ = enabled;
  updateToolTip();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void ElidedLabel::updateToolTip() {
  // A tooltip that looks like markup is read as rich text: convert the text so it shows as typed.
  setToolTip(fullTextToolTip_ && !text_.isEmpty() ? Qt::convertFromPlainText(text_, Qt::WhiteSpaceNormal) : QString());
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text_, mode_, contentsRect().width(), Qt::TextSingleLine);
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  // The extra pixel gives the text slack at its preferred width: 80 pixels of text without margins
  // ask for 81.
  return {fontMetrics().horizontalAdvance(text_) + margins.left() + margins.right() + 1,
          fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // A layout may squeeze the label down to the ellipsis alone, however long the text is.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
          fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  // drawText with a plain string never interprets markup.
  painter.drawText(contentsRect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shownText());
}

QString withNameShortened(const QString& text, const QString& name, const QFontMetrics& metrics, int width) {
  if (name.isEmpty() || !text.contains(name) || metrics.horizontalAdvance(name) <= width) return text;
  // Every occurrence of the name is replaced, in a copy because `replace` works in place. The
  // width may arrive negative from `fittedToLine`, hence the clamp to 0.
  return QString(text).replace(name, metrics.elidedText(name, Qt::ElideRight, std::max(width, 0)));
}

QString fittedToLine(const QString& text, const QString& name, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // This is the width of the words without the name. On a line of 300 pixels with 180 of words,
  // the name gets 120. If the name occurs twice, each gets the full 120, and the check below cuts
  // what still sticks out. Without the name, the whole text counts and only that final cut
  // applies.
  const int around = text.contains(name) && !name.isEmpty()
                         ? metrics.horizontalAdvance(QString(text).remove(name))
                         : metrics.horizontalAdvance(text);
  QString fitted = withNameShortened(text, name, metrics, width - around);
  // Kerning across the joins, or a name that is not there: the line's end goes too.
  if (metrics.horizontalAdvance(fitted) > width) fitted = metrics.elidedText(fitted, Qt::ElideRight, width);
  return fitted;
}

}  // namespace tolvane::app
