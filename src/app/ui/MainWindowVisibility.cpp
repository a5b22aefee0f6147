#include "app/ui/MainWindowVisibility.h"

#include <QWidget>

#include <utility>

namespace tolvane::app {

bool hasVisibleMainWindow(const QWidget* mainWindow) {
  // A minimised window still counts as visible to Qt; for the Dock rule it is out of sight.
  return mainWindow != nullptr && mainWindow->isVisible() && !mainWindow->isMinimized();
}

std::function<bool()> mainWindowVisibility(std::function<QWidget*()> findMainWindow) {
  return
      [findMainWindow = std::move(findMainWindow)] { return findMainWindow && hasVisibleMainWindow(findMainWindow()); };
}

}  // namespace tolvane::app
