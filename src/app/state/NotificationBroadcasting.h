#pragma once

#include <string>
#include <string_view>

namespace tolvane::app {

// Tells the user of a failure that may happen while no window is looking (a mount at launch).
// The production form posts a desktop notification; the UI-test form records it.
class NotificationBroadcasting {
 public:
  static constexpr std::string_view kMountFailureTitle = "Tolvane mount failed";

  virtual ~NotificationBroadcasting() = default;
  virtual void post(const std::string& title, const std::string& body) = 0;

 protected:
  NotificationBroadcasting() = default;
  NotificationBroadcasting(const NotificationBroadcasting&) = default;
  NotificationBroadcasting& operator=(const NotificationBroadcasting&) = default;
};

// Posts "Tolvane mount failed" with the body "<volume name>: <message>".
void postMountFailure(NotificationBroadcasting& broadcaster, std::string_view volumeName, std::string_view message);

// "mount-failed-" and a new upper-case UUID: every notification gets its own.
[[nodiscard]] std::string newNotificationIdentifier();

// The body as a server that reads markup shows it literally: "&", "<" and ">" escaped.
[[nodiscard]] std::string escapeNotificationMarkup(std::string_view body);

}  // namespace tolvane::app
