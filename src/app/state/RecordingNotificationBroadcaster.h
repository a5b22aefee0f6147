#pragma once

#include "app/state/NotificationBroadcasting.h"
#include "app/state/ObservableValue.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "util/Uuid.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {

// The UI-test launch mode's broadcaster: keeps every notification in `posted`, which the invisible
// badges show to the tests. A post appends on the main executor's next turn; the caller does not
// wait for it. The list only grows. Main executor only.
class RecordingNotificationBroadcaster final : public NotificationBroadcasting {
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
  explicit RecordingNotificationBroadcaster(async::Executor& executor) : scope_(executor) {}
  async::Task<void> appendOnALaterTurn(Posted entry);

  async::TaskScope scope_;
};

}  // namespace tolvane::app
