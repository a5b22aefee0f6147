#include "app/state/RecordingNotificationBroadcaster.h"

namespace tolvane::app {

std::shared_ptr<RecordingNotificationBroadcaster> RecordingNotificationBroadcaster::make(async::Executor& executor) {
  return std::shared_ptr<RecordingNotificationBroadcaster>(new RecordingNotificationBroadcaster(executor));
}

void RecordingNotificationBroadcaster::post(const std::string& title, const std::string& body) {
  executor_.post([weak = weak_from_this(), entry = Posted{Uuid::random(), title, body}] {
    auto self = weak.lock();
    if (!self) return;
    auto list = self->posted.get();
    list.push_back(entry);
    self->posted.set(std::move(list));
  });
}

}  // namespace tolvane::app
