#include "app/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

namespace tolvane::app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), quitAction_(new QAction(tr("Quit Tolvane"), this)) {
  setObjectName(QStringLiteral("main-window"));
  setWindowTitle(QStringLiteral("Tolvane"));
  resize(720, 480);
  quitAction_->setShortcut(QKeySequence::Quit);
  quitAction_->setShortcutContext(Qt::ApplicationShortcut);
  connect(quitAction_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
  addAction(quitAction_);
}

}  // namespace tolvane::app
