#pragma once

#include "support/BuildPaths.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvane::test {

// The tooltip on screen, or none.
inline QWidget* shownToolTip() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
  }
  return nullptr;
}

// What a pointer resting on `widget` at `local` brings up (the ToolTip help event the application
// sends after the hover delay, disabled widgets included): the tooltip's text, empty for none.
inline QString hoverToolTip(QWidget& widget, QPoint local) {
  QHelpEvent event(QEvent::ToolTip, local, widget.mapToGlobal(local));
  QApplication::sendEvent(&widget, &event);
  QApplication::processEvents();
  return shownToolTip() != nullptr ? QToolTip::text() : QString();
}

// `widget` with the tooltip on screen drawn where it stands beside it, as the user sees the two,
// into <build>/screenshots/<suite>/<state>.png.
inline void grabWithToolTip(QWidget& widget, const QString& suite, const QString& state) {
  QWidget* tip = shownToolTip();
  ASSERT_NE(tip, nullptr) << "no tooltip on screen";
  const QRect base(widget.mapToGlobal(QPoint(0, 0)), widget.size());
  const QRect tipRect(tip->mapToGlobal(QPoint(0, 0)), tip->size());
  const QRect whole = base.united(tipRect);
  QPixmap picture(whole.size());
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(base.topLeft() - whole.topLeft(), widget.grab());
  painter.drawPixmap(tipRect.topLeft() - whole.topLeft(), tip->grab());
  painter.end();
  const QString folder = QString::fromUtf8(::tolvane::test::binaryDir()) + QStringLiteral("/screenshots/") + suite;
  QDir().mkpath(folder);
  EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + state + QStringLiteral(".png")));
}

}  // namespace tolvane::test
