#include "app/ui/MainWindowCloseGuard.h"

#include "app/state/AppDelegate.h"
#include "app/system/QuitGate.h"

#include <QEvent>
#include <QWidget>

namespace tolvane::app {

MainWindowCloseGuard::MainWindowCloseGuard(AppDelegate& delegate, QuitGate& gate, QObject* parent)
    : QObject(parent), delegate_(delegate), gate_(&gate) {}

void MainWindowCloseGuard::install(QWidget& window) {
  // installEventFilter moves an installed filter to the front instead of adding it twice.
  window.installEventFilter(this);
}

bool MainWindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
  if (gate_.isNull() || gate_->isTerminating()) return false;
  if (delegate_.windowShouldClose()) return false;
  event->ignore();
  return true;
}

}  // namespace tolvane::app
