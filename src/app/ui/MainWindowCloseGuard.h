#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tolvane::app {

class AppDelegate;
class QuitGate;

// Closing the main window while the app shows in the taskbar means quitting, so the quit handling
// saves the volumes instead of the window vanishing while the app lives on: the close is refused
// and the delegate asks the quit gate to end the app. In menu-bar mode (with a tray to stay in)
// the window closes, and once the final exit is under way every close goes through. An event
// filter on the window's close event; installing it again on the same window changes nothing.
class MainWindowCloseGuard final : public QObject {
  Q_OBJECT

 public:
  MainWindowCloseGuard(AppDelegate& delegate, QuitGate& gate, QObject* parent = nullptr);

  void install(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppDelegate& delegate_;
  QPointer<QuitGate> gate_;
};

}  // namespace tolvane::app
