#pragma once

#include "support/BuildPaths.h"

#include <QDir>
#include <QLayout>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvane::test {

// Renders `widget` as it is now into <build>/screenshots/<suite>/<state>.png, so a reviewer can look
// at every control in every state. Returns the file's path.
inline QString grabToScreenshot(QWidget& widget, const QString& suite, const QString& state) {
  const QString folder = QString::fromUtf8(::tolvane::test::binaryDir()) + QStringLiteral("/screenshots/") + suite;
  QDir().mkpath(folder);
  const QString path = folder + QLatin1Char('/') + state + QStringLiteral(".png");
  widget.ensurePolished();
  if (widget.layout() != nullptr) widget.layout()->activate();
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
  return path;
}

}  // namespace tolvane::test
