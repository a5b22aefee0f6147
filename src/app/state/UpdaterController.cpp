/*
 * Runs an update check as a task of the controller's scope. The check closes `canCheckForUpdates`,
 * reads the feed off the main executor, evaluates the items or turns the error into a failed
 * result, then publishes that result and opens the flag again.
 */
#include "app/state/UpdaterController.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "async/Settle.h"
#include "util/ErrorCause.h"

#include <exception>
#include <utility>

namespace tolvane::app {

std::shared_ptr<UpdaterController> UpdaterController::make(async::Executor& executor, std::string feedUrl,
                                                           FeedReader readFeed, BetaUpdatesPreference betaUpdates,
                                                           std::string currentVersion) {
  if (feedUrl.empty() || !readFeed) return nullptr;
  return std::shared_ptr<UpdaterController>(new UpdaterController(executor, std::move(feedUrl), std::move(readFeed),
                                                                  std::move(betaUpdates), std::move(currentVersion)));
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
  // Settled before the wait, so a preference changed during the read counts from the next check.
  // An empty preference function means no beta updates.
  const auto channels = allowedUpdateChannels(betaUpdates_ && betaUpdates_());
  // Holds its own copies of the reader and the URL, so the read off the main executor touches no
  // member of the controller.
  auto read = [reader = readFeed_, url = feedUrl_] { return reader(url); };
  auto reading = async::offMain(std::move(read));
  const async::Settled<std::vector<AppcastItem>> items = co_await async::settle(reading);
  // Cancellation leaves as an exception before any member is used again, and is not published as a
  // failed check.
  if (items.is<async::Cancelled>()) items.rethrowIfFailed();
  UpdateCheckResult result;
  if (!items.failed()) {
    result = evaluateAppcast(items.value(), currentVersion_, channels);
  } else {
    const std::string reason = describeException(items.error());
    result = UpdateCheckResult{UpdateCheckResult::Kind::failed, {}, {}, reason};
    log()->warning("Update check failed: " + reason);
  }
  // Published before the flag opens, so an observer of `canCheckForUpdates` already finds this
  // check's result.
  lastResult.setNotifying(result);
  canCheckForUpdates.set(true);
  co_return result;
}

}  // namespace tolvane::app
