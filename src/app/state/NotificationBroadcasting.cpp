/*
 * Builds the texts of a mount-failure notification: its body, a fresh identifier and the escaped
 * form for servers that read markup.
 */
#include "app/state/NotificationBroadcasting.h"

#include "util/Uuid.h"

namespace tolvane::app {

void postMountFailure(NotificationBroadcasting& broadcaster, std::string_view volumeName, std::string_view message) {
  std::string body(volumeName);
  body += ": ";
  body += message;
  broadcaster.post(std::string(NotificationBroadcasting::kMountFailureTitle), body);
}

std::string newNotificationIdentifier() { return "mount-failed-" + Uuid::random().string(); }

std::string escapeNotificationMarkup(std::string_view body) {
  std::string escaped;
  escaped.reserve(body.size());
  // One pass over the source text, so the ampersands that the replacements bring in are not
  // escaped a second time.
  for (char c : body) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace tolvane::app
