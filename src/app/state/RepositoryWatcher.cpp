#include "app/state/RepositoryWatcher.h"

#include "async/OffMain.h"
#include "async/Settle.h"
#include "async/Sleep.h"

#include <sys/inotify.h>

#include <exception>
#include <utility>

namespace tolvane::app {
namespace {

// What changes the database from outside. Not IN_CLOSE_WRITE: the repository opens every
// connection read-write, so each pure read (this watcher's own checks, every `tolvane list`) would
// close the file that way and start the next check. Another process's write shows as IN_MODIFY
// (with WAL, at the checkpoint when its last connection closes); a replaced file as a create or move.
constexpr std::uint32_t kWatchedEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

std::shared_ptr<RepositoryWatcher> RepositoryWatcher::make(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                                           std::shared_ptr<frontend::VolumeRepository> repository) {
  std::optional<std::filesystem::path> databaseURL;
  if (repository) databaseURL = frontend::repositoryDatabaseFile(*repository);
  return make(executor, std::move(store), std::move(repository), std::move(databaseURL));
}

std::shared_ptr<RepositoryWatcher> RepositoryWatcher::make(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                                           std::shared_ptr<frontend::VolumeRepository> repository,
                                                           std::optional<std::filesystem::path> databaseURL) {
  return std::shared_ptr<RepositoryWatcher>(
      new RepositoryWatcher(executor, std::move(store), std::move(repository), std::move(databaseURL)));
}

RepositoryWatcher::RepositoryWatcher(async::Executor& executor, std::shared_ptr<VolumeStore> store,
                                     std::shared_ptr<frontend::VolumeRepository> repository,
                                     std::optional<std::filesystem::path> databaseURL)
    : executor_(executor), store_(std::move(store)), repository_(std::move(repository)), databaseURL_(std::move(databaseURL)) {}

RepositoryWatcher::~RepositoryWatcher() { watch_.stop(); }

void RepositoryWatcher::start() {
  watch_.stop();
  if (databaseURL_) {
    const std::filesystem::path folder =
        databaseURL_->parent_path().empty() ? std::filesystem::path(".") : databaseURL_->parent_path();
    std::weak_ptr<RepositoryWatcher> weak = weak_from_this();
    async::Executor* executor = &executor_;
    platform::DirectoryWatch::Handlers handlers{
        // The watch thread ends before this watcher does (the destructor stops it), so the
        // executor is still there when it posts.
        .events =
            [weak, executor](std::vector<platform::DirectoryWatch::Event> events) {
              executor->post([weak, events = std::move(events)] {
                if (const auto self = weak.lock()) self->handleEvents(events);
              });
            },
        .failed =
            [](std::error_code error) {
              log()->error("The repository file watcher stopped: " + error.message());
            },
    };
    try {
      watch_.start(folder, kWatchedEvents, std::move(handlers));
    } catch (const platform::DirectoryWatch::StartError& error) {
      log()->error(error.step() == platform::DirectoryWatch::Step::create ? "Failed to create the repository file watcher"
                                                                          : "Failed to start the repository file watcher");
    }
  }
  scheduleCheck();
}

bool RepositoryWatcher::isRelevant(const platform::DirectoryWatch::Event& event) const {
  if ((event.mask & IN_Q_OVERFLOW) != 0) return true;
  return databaseURL_ && event.name == databaseURL_->filename().string();
}

void RepositoryWatcher::handleEvents(const std::vector<platform::DirectoryWatch::Event>& events) {
  eventsArrived_.emit(events);
  if (!databaseURL_ || batchOpen_) return;
  bool relevant = false;
  for (const auto& event : events) relevant = relevant || isRelevant(event);
  if (!relevant) return;
  batchOpen_ = true;
  scope_.spawn([this] { return closeBatchLater(); });
}

async::Task<void> RepositoryWatcher::closeBatchLater() {
  co_await async::sleepFor(kLatency);
  batchOpen_ = false;
  scheduleCheck();
}

void RepositoryWatcher::scheduleCheck() {
  ++queuedChecks_;
  if (checking_) return;
  checking_ = true;
  scope_.spawn([this] { return runChecks(); });
}

async::Task<void> RepositoryWatcher::runChecks() {
  while (queuedChecks_ > 0) {
    --queuedChecks_;
    co_await checkThenTell();
  }
  checking_ = false;
}

async::Task<void> RepositoryWatcher::checkThenTell() {
  co_await check();
  // Last: an observer may let the watcher go, and the loop above is then not resumed.
  checkFinished_.emit();
}

async::Task<void> RepositoryWatcher::check() {
  if (!repository_) co_return;
  const std::shared_ptr<frontend::VolumeRepository> repository = repository_;
  const std::optional<Timestamp> oldTime = lastTimestamp_;
  for (;;) {
    auto readTime = [repository]() -> std::optional<Timestamp> {
      try {
        return repository->lastModifiedTimestamp();
      } catch (const std::exception&) {
        // Counts as no time: with a time seen before, the list is loaded to find out.
        return std::nullopt;
      }
    };
    const std::optional<Timestamp> newTime = co_await async::offMain(std::move(readTime));
    if (newTime == oldTime) co_return;
    const std::uint64_t revision = store_->baselineRevision();
    auto load = [repository] { return repository->load(); };
    auto loading = async::offMain(std::move(load));
    async::Settled<std::vector<Volume>> read = co_await async::settle(loading);
    // A failed read keeps the time as it was, so the next event checks again.
    if (read.failed()) co_return;
    std::vector<Volume> loaded = std::move(read).value();
    VolumeStore& store = *store_;
    // The store saved or reloaded while the list was read: the list may be older than its baseline.
    if (store.baselineRevision() != revision) continue;
    if (loaded != store.baseline()) {
      std::vector<Volume> merged = frontend::mergeVolumeLists(store.baseline(), store.volumes(), loaded);
      // The loaded list is what is stored: the base of the next save. The merge is only shown, so
      // edits not saved yet stay edits.
      store.reconcile(std::move(merged), std::move(loaded));
    }
    lastTimestamp_ = newTime;
    co_return;
  }
}

}  // namespace tolvane::app
