/*
 * Turns each post into a scope task that yields once, then republishes the list with the new entry
 * at its end.
 */
#include "app/state/RecordingNotificationBroadcaster.h"

namespace tolvane::app {

std::shared_ptr<RecordingNotificationBroadcaster> RecordingNotificationBroadcaster::make(async::Executor& executor) {
  return std::shared_ptr<RecordingNotificationBroadcaster>(new RecordingNotificationBroadcaster(executor));
}

void RecordingNotificationBroadcaster::post(const std::string& title, const std::string& body) {
  scope_.spawn([this, entry = Posted{Uuid::random(), title, body}] { return appendOnALaterTurn(entry); });
}

async::Task<void> RecordingNotificationBroadcaster::appendOnALaterTurn(Posted entry) {
  co_await async::yieldNow();
  // Read only after the yield, with no suspension before the set, so overlapping posts keep each
  // other's entries.
  auto list = posted.get();
  list.push_back(std::move(entry));
  posted.set(std::move(list));
}

}  // namespace tolvane::app
