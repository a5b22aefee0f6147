#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tolvane::app {

// Receives the notification server's ActionInvoked signal for DesktopNotificationBroadcaster:
// QtDBus delivers bus signals to slots only.
class NotificationActionReceiver final : public QObject {
  Q_OBJECT

 public:
  std::function<void(uint id, const QString& action)> onAction;

 public Q_SLOTS:
  void actionInvoked(uint id, const QString& action);
};

}  // namespace tolvane::app
