#include "app/ui/SectionTitle.h"

#include "app/ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>

namespace tolvane::app {

SectionTitle::SectionTitle(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  QFont font = Theme::font(TextStyle::subheadline);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.44);
  setFont(font);
  applyColour();
  setTitle(text);
}

void SectionTitle::setTitle(const QString& text) {
  title_ = text;
  setText(text.toUpper());
  setAccessibleName(text);
}

void SectionTitle::applyColour() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Theme::secondary(parentWidget() ? parentWidget()->palette() : QPalette()));
  setPalette(palette);
}

void SectionTitle::changeEvent(QEvent* event) {
  // A title built inside a section before the section reaches its window learns the window's
  // (light or dark) palette only when that palette arrives.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) applyColour();
  QLabel::changeEvent(event);
}

SubSectionTitle::SubSectionTitle(const QString& text, QWidget* parent)
    : QWidget(parent), title_(new SectionTitle(text, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 16, 8, 4);
  layout->addWidget(title_, 1, Qt::AlignLeft);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace tolvane::app
