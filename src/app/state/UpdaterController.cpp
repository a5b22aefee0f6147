#include "app/state/UpdaterController.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"

#include <exception>
#include <utility>

namespace tolvane::app {

std::shared_ptr<UpdaterController> UpdaterController::make(std::string feedUrl,
                                                           FeedReader readFeed, BetaUpdatesPreference betaUpdates,
                                                           std::string currentVersion) {
  if (feedUrl.empty() || !readFeed) return nullptr;
  return std::shared_ptr<UpdaterController>(
      new UpdaterController(std::move(feedUrl), std::move(readFeed), std::move(betaUpdates), std::move(currentVersion)));
}

UpdaterController::UpdaterController(std::string feedUrl, FeedReader readFeed, BetaUpdatesPreference betaUpdates,
                                     std::string currentVersion)
    : feedUrl_(std::move(feedUrl)),
      readFeed_(std::move(readFeed)),
      betaUpdates_(std::move(betaUpdates)),
      currentVersion_(std::move(currentVersion)) {}

async::Task<UpdateCheckResult> UpdaterController::checkForUpdates() { return check(weak_from_this()); }

async::Task<UpdateCheckResult> UpdaterController::check(std::weak_ptr<UpdaterController> weak) {
  auto self = weak.lock();
  if (!self) co_return UpdateCheckResult{UpdateCheckResult::Kind::failed, {}, {}, "the app is closing"};
  self->canCheckForUpdates.set(false);
  const auto channels = allowedUpdateChannels(self->betaUpdates_ && self->betaUpdates_());
  auto read = [reader = self->readFeed_, url = self->feedUrl_] { return reader(url); };
  const std::string currentVersion = self->currentVersion_;
  self.reset();
  UpdateCheckResult result;
  try {
    const std::vector<AppcastItem> items = co_await async::offMain(std::move(read));
    result = evaluateAppcast(items, currentVersion, channels);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    result = UpdateCheckResult{UpdateCheckResult::Kind::failed, {}, {}, error.what()};
    log()->warning(std::string("Update check failed: ") + error.what());
  }
  self = weak.lock();
  if (self) {
    self->lastResult.setNotifying(result);
    self->canCheckForUpdates.set(true);
  }
  co_return result;
}

}  // namespace tolvane::app
