#pragma once

#include "app/state/NotificationBroadcasting.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "util/Uuid.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {

// The UI-test launch mode's broadcaster: keeps every notification in `posted`, which the invisible
// badges show to the tests. A post appends on the main executor's next turn; the caller does not
// wait for it. The list only grows.
class RecordingNotificationBroadcaster final : public NotificationBroadcasting,
                                               public std::enable_shared_from_this<RecordingNotificationBroadcaster> {
 public:
  struct Posted {
    Uuid id;
    std::string title;
    std::string body;

    friend bool operator==(const Posted&, const Posted&) = default;
  };

  [[nodiscard]] static std::shared_ptr<RecordingNotificationBroadcaster> make(async::Executor& executor);

  void post(const std::string& title, const std::string& body) override;

  ObservableValue<std::vector<Posted>> posted{{}};

 private:
  explicit RecordingNotificationBroadcaster(async::Executor& executor) : executor_(executor) {}

  async::Executor& executor_;
};

}  // namespace tolvane::app
