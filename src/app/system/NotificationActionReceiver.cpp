/*
 * Passes each ActionInvoked signal on to onAction, or drops it while that is empty.
 */
#include "app/system/NotificationActionReceiver.h"

namespace tolvane::app {

void NotificationActionReceiver::actionInvoked(uint id, const QString& action) {
  if (onAction) onAction(id, action);
}

}  // namespace tolvane::app
