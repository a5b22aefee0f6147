#pragma once

#include <functional>

class QWidget;

namespace tolvane::app {

// Whether the main window is on screen: open, shown and not minimised. `mainWindow` is null when
// no main window is open. The launch's return from an abandoned quit and the delegate's Dock rule
// ask it.
[[nodiscard]] bool hasVisibleMainWindow(const QWidget* mainWindow);

// The same over a lookup of the main window (the window registry's), asked at each call.
[[nodiscard]] std::function<bool()> mainWindowVisibility(std::function<QWidget*()> findMainWindow);

}  // namespace tolvane::app
