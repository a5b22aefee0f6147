/*
 * Lays out the two buttons of the detail screen's bottom bar and forwards their clicks as signals,
 * while the owner decides through setState() when they are enabled and what the apply button says.
 */
#include "app/ui/VolumeDetailFooter.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace tolvane::app {

VolumeDetailFooter::VolumeDetailFooter(QWidget* parent)
    : QWidget(parent), discard_(new QPushButton(tr("Discard"), this)), apply_(new QPushButton(tr("Apply"), this)) {
  setObjectName(QStringLiteral("volume-detail-footer"));
  discard_->setObjectName(QStringLiteral("volume-detail-discard"));
  apply_->setObjectName(QStringLiteral("volume-detail-apply"));
  // The prominent button of the bar; Return reaches it through the screen's shortcut, not through
  // a dialog's default-button handling.
  apply_->setDefault(true);
  apply_->setAutoDefault(false);
  discard_->setAutoDefault(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 12, 18, 12);
  row->addWidget(discard_);
  row->addStretch(1);
  row->addWidget(apply_);
  connect(discard_, &QPushButton::clicked, this, &VolumeDetailFooter::discardRequested);
  connect(apply_, &QPushButton::clicked, this, &VolumeDetailFooter::applyRequested);
  // Both buttons start disabled, so neither signal can come from a click before the owner has
  // called setState().
  setState(false, tr("Apply"));
}

void VolumeDetailFooter::setState(bool enabled, const QString& applyTitle) {
  discard_->setEnabled(enabled);
  apply_->setEnabled(enabled);
  apply_->setText(applyTitle);
}

// The line is painted inside the widget, within the 12 px top margin, so it takes no layout space.
void VolumeDetailFooter::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  // Black at 6 % opacity: 0.06 * 255 = 15.3, rounded to an alpha of 15.
  painter.setBrush(QColor(0, 0, 0, qRound(0.06 * 255)));
  painter.drawRect(QRect(0, 0, width(), 1));
}

}  // namespace tolvane::app
