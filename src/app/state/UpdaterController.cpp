#include "app/state/UpdaterController.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"

#include <exception>
#include <utility>

namespace tolvane::app {

std::shared_ptr<UpdaterController> UpdaterController::make(async::Executor& executor, std::string feedUrl,
                                                           FeedReader readFeed, BetaUpdatesPreference betaUpdates,
                                                           std::string currentVersion) {
  if (feedUrl.empty() || !readFeed) return nullptr;
  return std::shared_ptr<UpdaterController>(new UpdaterController(
      executor, std::move(feedUrl), std::move(readFeed), std::move(betaUpdates), std::move(currentVersion)));
}

UpdaterController::UpdaterController(async::Executor& executor, std::string feedUrl, FeedReader readFeed,
                                     BetaUpdatesPreference betaUpdates, std::string currentVersion)
    : feedUrl_(std::move(feedUrl)),
      readFeed_(std::move(readFeed)),
      betaUpdates_(std::move(betaUpdates)),
      currentVersion_(std::move(currentVersion)),
      scope_(executor) {}

async::Task<UpdateCheckResult> UpdaterController::checkForUpdates() {
  return scope_.call([this] { return check(); });
}

async::Task<UpdateCheckResult> UpdaterController::check() {
  canCheckForUpdates.set(false);
  const auto channels = allowedUpdateChannels(betaUpdates_ && betaUpdates_());
  auto read = [reader = readFeed_, url = feedUrl_] { return reader(url); };
  UpdateCheckResult result;
  try {
    const std::vector<AppcastItem> items = co_await async::offMain(std::move(read));
    result = evaluateAppcast(items, currentVersion_, channels);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    result = UpdateCheckResult{UpdateCheckResult::Kind::failed, {}, {}, error.what()};
    log()->warning(std::string("Update check failed: ") + error.what());
  }
  lastResult.setNotifying(result);
  canCheckForUpdates.set(true);
  co_return result;
}

}  // namespace tolvane::app
