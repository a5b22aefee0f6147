#pragma once

#include "app/state/NotificationBroadcasting.h"
#include "observability/Log.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QDBusConnection;

namespace tolvane::app {

// Posts desktop notifications through the session bus's org.freedesktop.Notifications. Every call
// is asynchronous, so a notification server that hangs never holds up the GUI thread. The body is
// escaped when the server says it reads markup (asked once, with GetCapabilities), so a volume's
// name shows as written. A failure is logged at debug level and otherwise dropped: the user sees
// the failure in the app anyway. Lives on the GUI thread.
class DesktopNotificationBroadcaster final : public NotificationBroadcasting,
                                             LoggerInjectable<DesktopNotificationBroadcaster> {
 public:
  static constexpr std::string_view kLogTag = "DesktopNotificationBroadcaster";
  static constexpr int kCallTimeoutMilliseconds = 10'000;

  // Told when the user clicks one of our notifications: its identifier ("mount-failed-<UUID>") and
  // the action ("default" for the notification itself).
  using ResponseHook = std::function<void(const std::string& identifier, const std::string& action)>;

  // On the session bus.
  DesktopNotificationBroadcaster();
  explicit DesktopNotificationBroadcaster(const QDBusConnection& bus);
  ~DesktopNotificationBroadcaster() override;
  DesktopNotificationBroadcaster(const DesktopNotificationBroadcaster&) = delete;
  DesktopNotificationBroadcaster& operator=(const DesktopNotificationBroadcaster&) = delete;

  // Returns at once; the notification goes out from the event loop.
  void post(const std::string& title, const std::string& body) override;
  void setResponseHook(ResponseHook hook);

 private:
  struct State;
  static void askCapabilities(const std::shared_ptr<State>& state);
  static void sendNotify(const std::shared_ptr<State>& state, const std::string& title, const std::string& body,
                         bool escape);

  std::shared_ptr<State> state_;
};

}  // namespace tolvane::app
