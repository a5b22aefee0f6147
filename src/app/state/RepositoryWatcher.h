#pragma once

#include "app/state/VolumeStore.h"
#include "async/Executor.h"
#include "async/Signal.h"
#include "async/Task.h"
#include "async/TaskScope.h"
#include "frontend/Persistence.h"
#include "observability/Log.h"
#include "platform/DirectoryWatch.h"
#include "util/DateTime.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::app {

// Brings changes that the tool and the helper's save jobs make to the repository into the app's
// store, without losing the store's unsaved edits. It watches the repository's folder (inotify);
// events for the database file, or an overflow of the event queue, close a 0.2 s batch that
// schedules one check. A check reads the repository's last-update time off the main executor and,
// when it moved, loads the list and merges it into the store by the same three-way merge the
// store's saves use. Checks run one after another, in the order they were scheduled.
class RepositoryWatcher final : public std::enable_shared_from_this<RepositoryWatcher>,
                                LoggerInjectable<RepositoryWatcher> {
 public:
  static constexpr std::string_view kLogTag = "RepositoryWatcher";
  // How long events are gathered into one batch before it schedules a check.
  static constexpr std::chrono::milliseconds kLatency{200};

  // The watcher of `repository` (the one `store` saves to), on the main executor. Watches nothing
  // before `start`.
  [[nodiscard]] static std::shared_ptr<RepositoryWatcher> make(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                                               std::shared_ptr<frontend::VolumeRepository> repository);
  // The same with the database file given: for a repository that stands in front of the SQLite one.
  [[nodiscard]] static std::shared_ptr<RepositoryWatcher> make(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                                               std::shared_ptr<frontend::VolumeRepository> repository,
                                                               std::optional<std::filesystem::path> databaseURL);
  ~RepositoryWatcher();
  RepositoryWatcher(const RepositoryWatcher&) = delete;
  RepositoryWatcher& operator=(const RepositoryWatcher&) = delete;

  // (Re)places the watch on the database's folder when the repository is the SQLite one (a failure
  // is logged and leaves the watcher without a watch), then schedules one check.
  void start();
  // Queues a check behind the ones queued before.
  void scheduleCheck();
  // The events of one read of the folder's watch, on the executor: an event for the database file,
  // or an overflow, opens a batch when none is open; the batch schedules one check when it closes.
  void handleEvents(const std::vector<platform::DirectoryWatch::Event>& events);

  [[nodiscard]] const std::optional<std::filesystem::path>& databaseURL() const { return databaseURL_; }
  [[nodiscard]] bool isWatching() const { return watch_.isRunning(); }
  // The repository's last-update time at the last completed check.
  [[nodiscard]] const std::optional<Timestamp>& lastTimestamp() const { return lastTimestamp_; }
  // Emitted after each check, whatever it found.
  [[nodiscard]] async::Signal<>& checkFinished() { return checkFinished_; }
  // Emitted with the events of each read of the watch, before they are looked at.
  [[nodiscard]] async::Signal<std::vector<platform::DirectoryWatch::Event>>& eventsArrived() { return eventsArrived_; }

 private:
  RepositoryWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                    std::shared_ptr<frontend::VolumeRepository> repository, std::optional<std::filesystem::path> databaseURL);

  [[nodiscard]] bool isRelevant(const platform::DirectoryWatch::Event& event) const;
  async::Task<void> closeBatchLater();
  async::Task<void> runChecks();
  async::Task<void> checkThenTell();
  async::Task<void> check();

  async::Executor& executor_;
  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<frontend::VolumeRepository> repository_;
  std::optional<std::filesystem::path> databaseURL_;
  platform::DirectoryWatch watch_;
  std::optional<Timestamp> lastTimestamp_;
  bool batchOpen_ = false;
  std::size_t queuedChecks_ = 0;
  bool checking_ = false;
  async::Signal<> checkFinished_;
  async::Signal<std::vector<platform::DirectoryWatch::Event>> eventsArrived_;
  // Last: the checks stop before the rest goes.
  async::TaskScope scope_{executor_};
};

}  // namespace tolvane::app
