#pragma once

#include "app/state/ObservableValue.h"
#include "app/state/UpdateCheck.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "observability/Log.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// "Check for Updates…": reads the update feed named by the build, picks the newest release the
// user's channels admit and says whether it is newer than this build. It only reads: nothing is
// downloaded or installed. Main executor only.
class UpdaterController final : LoggerInjectable<UpdaterController> {
 public:
  static constexpr std::string_view kLogTag = "UpdaterController";

  // Fetches and parses the feed at a URL. Blocking (called off the main executor); throws with the
  // reason when the feed cannot be read or is not a feed.
  using FeedReader = std::function<std::vector<AppcastItem>(const std::string& url)>;
  // Whether the user asked for beta releases (the "betaUpdates" preference), read at each check.
  using BetaUpdatesPreference = std::function<bool()>;

  // None when `feedUrl` is empty: the build checks for no updates and the menu item stays disabled.
  [[nodiscard]] static std::shared_ptr<UpdaterController> make(async::Executor& executor, std::string feedUrl,
                                                               FeedReader readFeed, BetaUpdatesPreference betaUpdates,
                                                               std::string currentVersion);

  // False while a check runs.
  ObservableValue<bool> canCheckForUpdates{true};
  // What the last check found.
  ObservableValue<std::optional<UpdateCheckResult>> lastResult{std::nullopt};

  [[nodiscard]] const std::string& currentVersion() const { return currentVersion_; }
  [[nodiscard]] const std::string& feedUrl() const { return feedUrl_; }

  // Runs one check and publishes its result in `lastResult`; a failure is a result, not an error.
  // Call from a task; when the controller goes meanwhile, the check ends with Cancelled.
  [[nodiscard]] async::Task<UpdateCheckResult> checkForUpdates();

 private:
  UpdaterController(async::Executor& executor, std::string feedUrl, FeedReader readFeed,
                    BetaUpdatesPreference betaUpdates, std::string currentVersion);
  async::Task<UpdateCheckResult> check();

  std::string feedUrl_;
  FeedReader readFeed_;
  BetaUpdatesPreference betaUpdates_;
  std::string currentVersion_;
  async::TaskScope scope_;
};

}  // namespace tolvane::app
