/*
 * Draws one Boolean option and turns a left click or a Space press into a flip. Both inputs end in
 * flip, which stores and shows the new value through setOn before it emits toggled. setOn and
 * setDirty emit nothing, so a parent can call them from its toggled handler without starting a
 * loop.
 */
#include "app/ui/OptionCheckboxRow.h"

#include "app/ui/CodeText.h"
#include "app/ui/Switch.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tolvane::app {
namespace {

QLabel* makeRichLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);  // built only from escaped pieces (codeText)
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // Presses on the text pass through to the row, so its own mouse handlers see them.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFont(Theme::font(TextStyle::body));
  return label;
}

}  // namespace

OptionCheckboxRow::OptionCheckboxRow(const QString& label, const QString& caption, QWidget* parent)
    : OptionRowFrame(parent),
      labelText_(label),
      captionText_(caption),
      label_(makeRichLabel(this)),
      caption_(makeRichLabel(this)),
      switch_(new Switch(this)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(label_);
  texts->addWidget(caption_);
  texts->addStretch(1);  // extra height goes below the caption, never between the lines

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kInset, kInset, kInset, kInset);
  row->setSpacing(0);
  row->addLayout(texts, 1);
  // Two pixels down, so the switch lines up with the first line of text.
  auto* switchColumn = new QVBoxLayout;
  switchColumn->setContentsMargins(0, 2, 0, 0);
  switchColumn->addWidget(switch_);
  switchColumn->addStretch();
  row->addLayout(switchColumn);
  row->setAlignment(Qt::AlignTop);

  renderLabel();
  renderCaption();
}

void OptionCheckboxRow::setOn(bool isOn) {
  isOn_ = isOn;
  switch_->setOn(isOn);
}

void OptionCheckboxRow::setDirty(bool isDirty) {
  if (isDirty_ == isDirty) return;
  isDirty_ = isDirty;
  renderLabel();
}

void OptionCheckboxRow::flip() {
  // The value is stored before the signal goes out, so a slot that reads isOn sees the new one,
  // and a slot that calls setOn has the last word.
  setOn(!isOn_);
  Q_EMIT toggled(isOn_);
}

void OptionCheckboxRow::renderLabel() {
  QString html = QStringLiteral("<b>") + codeText(labelText_) + QStringLiteral("</b>");
  if (isDirty_) html = QStringLiteral("<i>") + html + tr(" *").toHtmlEscaped() + QStringLiteral("</i>");
  label_->setText(html);
  QPalette palette = label_->palette();
  // The colour comes from the row's palette, because the label's own WindowText is overridden here
  // and no longer follows the theme.
  palette.setColor(QPalette::WindowText, Theme::primary(this->palette()));
  label_->setPalette(palette);
}

// The line height is the font's height plus 4: a font 15 px high gives lines of 19 px.
void OptionCheckboxRow::renderCaption() {
  // About 4.4 px between caption lines, as the design spaces them.
  const int lineHeight = QFontMetrics(caption_->font()).height() + 4;
  caption_->setText(QStringLiteral("<div style=\"line-height:%1px;\">").arg(lineHeight) + codeText(captionText_) +
                    QStringLiteral("</div>"));
  QPalette palette = caption_->palette();
  palette.setColor(QPalette::WindowText, Theme::secondary(this->palette()));
  caption_->setPalette(palette);
}

void OptionCheckboxRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return OptionRowFrame::mousePressEvent(event);
  pressed_ = true;
  event->accept();
}

void OptionCheckboxRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return OptionRowFrame::mouseReleaseEvent(event);
  // Qt delivers the release to the widget that took the press, even outside its bounds. Clearing
  // the flag before the bounds test means an abandoned click leaves nothing behind.
  pressed_ = false;
  event->accept();
  // Like a button: released outside the row, the click is abandoned.
  if (rect().contains(event->position().toPoint())) flip();
}

void OptionCheckboxRow::keyPressEvent(QKeyEvent* event) {
  // Auto-repeat is left out, so holding Space down flips the option once.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    flip();
    event->accept();
    return;
  }
  OptionRowFrame::keyPressEvent(event);
}

// Both renders set palettes on the child labels, not on the row, so they do not trigger this
// branch again.
void OptionCheckboxRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    renderLabel();
    renderCaption();
  }
  OptionRowFrame::changeEvent(event);
}

}  // namespace tolvane::app
