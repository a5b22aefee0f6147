/*
 * Checks how changes that another process makes to the stored volume list reach the store without
 * losing the app's unsaved edits. Directory events go in by hand, a batch closes after a fixed
 * latency, and a check then reads the repository's time and, if needed, its list on a worker
 * before the store merges the result on the main executor. A manual executor stands in for the
 * main thread and its clock, so a test has to advance or drain it before it looks at counters or
 * lists. A wrapper around an in-memory repository counts the calls, makes them fail, or holds one
 * open to stage a race.
 */
#include "app/state/RepositoryWatcher.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "core/errors/RepositoryError.h"
#include "core/persistence/InMemoryVolumeRepository.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Volumes = std::vector<Volume>;
using Event = platform::DirectoryWatch::Event;

// The in-memory list on a clock that moves one millisecond per save, with hooks and counts for the
// calls a check makes (they run on worker threads).
class ProbedRepository final : public frontend::VolumeRepository {
 public:
  // The clock lambda uses ticks_, and members are initialised in declaration order, so ticks_ has
  // to stay declared above inner_ in case the inner constructor already asks for the time. Because
  // every call adds a tick, two saves never share a timestamp.
  explicit ProbedRepository(Volumes volumes)
      : inner_(std::move(volumes), [this] { return Timestamp{} + std::chrono::milliseconds(++ticks_); }) {}

  Volumes load() override {
    // Counted before the hook runs, so a load that throws is counted too. The hook gets the inner
    // repository and can read the list without calling back into this method.
    ++loads;
    if (onLoad) return onLoad(inner_);
    return inner_.load();
  }
  std::optional<Timestamp> lastModifiedTimestamp() override {
    const int now = ++timeReadsInFlight;
    int seen = maxTimeReadsInFlight.load();
    // Raises the maximum to now unless it is already that high. A failed exchange puts the current
    // maximum into seen, so the loop compares again. With two overlapping reads the second has now
    // = 2 and seen = 1, and stores 2.
    while (now > seen && !maxTimeReadsInFlight.compare_exchange_weak(seen, now)) {
    }
    ++timeReads;
    // The destructor lowers the count on every way out, including the exceptions below; otherwise
    // one failed read would make all later reads look overlapped.
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{timeReadsInFlight};
    // Runs while this read still counts as in flight, so a hook that blocks here would expose a
    // second check reading at the same time.
    if (onTimeRead) onTimeRead();
    if (failTimeReads) throw RepositoryError::loadFailed("disk I/O error");
    return inner_.lastModifiedTimestamp();
  }
  Volumes updateVolumes(const Transform& transform) override {
    // Thrown before the inner repository is touched, so a failed save leaves the stored list and
    // its time as they were.
    if (failWrites) throw RepositoryError::saveFailed("database is locked");
    return inner_.updateVolumes(transform);
  }

  // Goes round the counters, hooks and failure flags. The tests use it to write as another process
  // would and to see what is really stored.
  InMemoryVolumeRepository& inner() { return inner_; }

  // The hooks are plain functions called on worker threads, unlike the atomic flags and counters,
  // so assign them only while no check is running.
  std::function<Volumes(InMemoryVolumeRepository&)> onLoad;
  std::function<void()> onTimeRead;
  std::atomic<bool> failTimeReads = false;
  std::atomic<bool> failWrites = false;
  std::atomic<int> loads = 0;
  std::atomic<int> timeReads = 0;
  std::atomic<int> timeReadsInFlight = 0;
  std::atomic<int> maxTimeReadsInFlight = 0;

 private:
  std::atomic<int> ticks_ = 0;
  InMemoryVolumeRepository inner_;
};

// The result points into the list passed in, or is null if the id is absent. With a temporary list
// it is valid only to the end of the full expression, so don't keep it in a variable.
const Volume* find(const Volumes& volumes, const Uuid& id) {
  for (const Volume& volume : volumes) {
    if (volume.id() == id) return &volume;
  }
  return nullptr;
}

class RepositoryWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repository = std::make_shared<ProbedRepository>(Volumes{});
    // Seeding through inner() leaves the load counter at zero. The store starts from this same
    // list, so a first check finds no difference to merge.
    repository->inner().save({first, second});
    store = std::make_shared<VolumeStore>(repository->inner().load(), repository);
    // A database that is never watched here: the events are handed in by the test.
    watcher = RepositoryWatcher::make(executor, store, repository, std::filesystem::path("/nonexistent/repository.db"));
    finished = watcher->checkFinished().connect([this] { ++checks; });
  }
  // The first drain lets pending checks end while the watcher exists; the second runs what its
  // destruction leaves in the queue, before the fixture's members go.
  void TearDown() override {
    executor.runUntilIdle();
    watcher.reset();
    executor.runUntilIdle();
  }

  // Opens a batch and moves the clock just far enough to close it. The check has ended when this
  // returns, so callers read the counters straight away.
  void batch(std::vector<Event> events) {
    watcher->handleEvents(events);
    executor.advance(RepositoryWatcher::kLatency);
  }

  // Declared first and so destroyed last: the watcher is built on this executor and must not
  // outlive it.
  async::ManualExecutor executor;
  Volume first{Uuid::random(), {64, SizeUnit::MB}, "/srv/first"};
  Volume second{Uuid::random(), {128, SizeUnit::MB}, "/srv/second"};
  std::shared_ptr<ProbedRepository> repository;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<RepositoryWatcher> watcher;
  async::Connection finished;
  int checks = 0;
};

TEST_F(RepositoryWatcherTest, UnsavedEditsAdditionsAndRemovalsSurviveAMergeAndTheNextSave) {
  watcher->start();
  executor.runUntilIdle();
  ASSERT_EQ(checks, 1);

  // The app's saves fail while another process holds the write lock.
  repository->failWrites = true;
  // The edit, the addition and the removal below cannot reach the repository, so the baseline
  // stays {first, second}. That is what lets the merge tell the cases apart: first is in the
  // baseline and was removed here, while theirs is not and was added elsewhere.
  store->update(second.id(), [](Volume& volume) { volume.customName = "Edited in the app"; });
  const Volume added(Uuid::random(), {16, SizeUnit::MB}, "/srv/added");
  store->add(added);
  store->remove(first.id());
  // That process's write: a volume of its own.
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  // This list still has first, and second without its new name. Simply taking it over would undo
  // the app's changes.
  repository->inner().save({first, second, theirs});

  batch({Event{"repository.db", IN_MODIFY}});
  ASSERT_EQ(checks, 2);
  const Volumes shown = store->volumes();
  EXPECT_EQ(find(shown, first.id()), nullptr);
  EXPECT_EQ(find(shown, second.id())->customName, std::optional<std::string>("Edited in the app"));
  EXPECT_NE(find(shown, added.id()), nullptr);
  EXPECT_NE(find(shown, theirs.id()), nullptr);
  // The baseline becomes the list as stored, not the merged one. If it took the merged list, the
  // unsaved changes would no longer show as differences at the next save.
  EXPECT_EQ(store->baseline(), (Volumes{first, second, theirs}));

  repository->failWrites = false;
  // With writes working again, this save carries the kept edits out, after which shown list,
  // baseline and stored list are the same.
  store->save();
  const Volumes stored = repository->inner().load();
  EXPECT_EQ(find(stored, first.id()), nullptr);
  EXPECT_EQ(find(stored, second.id())->customName, std::optional<std::string>("Edited in the app"));
  EXPECT_NE(find(stored, added.id()), nullptr);
  EXPECT_NE(find(stored, theirs.id()), nullptr);
  EXPECT_EQ(store->volumes(), stored);
  EXPECT_EQ(store->baseline(), stored);
}

TEST_F(RepositoryWatcherTest, TheAppsOwnSaveOnlyMovesTheTimestamp) {
  watcher->start();
  executor.runUntilIdle();
  const auto before = watcher->lastTimestamp();
  store->update(first.id(), [](Volume& volume) { volume.customName = "Mine"; });
  store->save();
  int notified = 0;
  // Connected after the app's save, so it counts just what the check itself publishes.
  const auto connection = store->volumesProperty().observe([&](const Volumes&) { ++notified; });
  const auto revision = store->baselineRevision();
  const int loads = repository->loads;

  // The app's save moved the time, so the check has to load once to find out whether anything else
  // changed. The list equals the baseline, so nothing is published, yet the new time is
  // remembered.
  batch({Event{"repository.db", IN_MODIFY}});
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(repository->loads, loads + 1);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(store->baselineRevision(), revision);
  EXPECT_NE(watcher->lastTimestamp(), before);
  EXPECT_EQ(watcher->lastTimestamp(), repository->inner().lastModifiedTimestamp());
}

TEST_F(RepositoryWatcherTest, ASaveWhileTheListIsReadMakesTheCheckReadAgain) {
  watcher->start();
  executor.runUntilIdle();
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  repository->inner().save({first, second, theirs});

  // The first load reads the list, then, before it returns, the app edits and saves on the main
  // executor. The list it returns is older than the store's new baseline.
  std::latch saved(1);
  // Lets only the first load stage the race. Without it the repeated load would trigger another
  // save and go stale as well.
  std::atomic<bool> once = true;
  async::ManualExecutor* main = &executor;
  // Plain pointers: the repository holding the store would keep both alive.
  VolumeStore* storeOnMain = store.get();
  repository->onLoad = [&, main, storeOnMain](InMemoryVolumeRepository& inner) {
    Volumes stale = inner.load();
    if (once.exchange(false)) {
      // This runs on a worker while the test thread is inside advance() and works off the main
      // queue. Waiting on the latch places the app's save between the reading of the list and its
      // return; were the load itself on the main executor, the wait would never end.
      main->post([storeOnMain, &saved] {
        storeOnMain->update(storeOnMain->volumes().front().id(), [](Volume& volume) { volume.customName = "Saved meanwhile"; });
        storeOnMain->save();
        saved.count_down();
      });
      saved.wait();
    }
    return stale;
  };
  const int loadsBefore = repository->loads;
  batch({Event{"repository.db", IN_MODIFY}});
  EXPECT_EQ(checks, 2);
  // The first result is dropped because the store saved in the meantime. The second load sees both
  // the other process's volume and the new name.
  EXPECT_EQ(repository->loads, loadsBefore + 2);
  // Reconciling the stale list would have taken the old first volume back from it.
  EXPECT_EQ(find(store->volumes(), first.id())->customName, std::optional<std::string>("Saved meanwhile"));
  EXPECT_NE(find(store->volumes(), theirs.id()), nullptr);
  EXPECT_EQ(store->volumes(), repository->inner().load());
  EXPECT_EQ(watcher->lastTimestamp(), repository->inner().lastModifiedTimestamp());
}

TEST_F(RepositoryWatcherTest, OnlyTheDatabaseOrAnOverflowClosesABatchAndABatchGivesOneCheck) {
  // Stops one millisecond short of the latency to show that nothing runs early, then takes the
  // last step and returns how many checks the events caused.
  const auto checksAfter = [&](std::vector<Event> events) {
    const int before = checks;
    watcher->handleEvents(events);
    executor.advance(RepositoryWatcher::kLatency - 1ms);
    const int early = checks - before;
    executor.advance(1ms);
    EXPECT_EQ(early, 0);
    return checks - before;
  };
  EXPECT_EQ(checksAfter({Event{"repository.db-wal", IN_CREATE}, Event{"repository.db-wal", IN_MODIFY},
                         Event{"repository.db-shm", IN_CREATE}, Event{"repository.db-shm", IN_DELETE},
                         Event{"repository.json", IN_MODIFY}, Event{"", IN_DELETE_SELF}}),
            0);
  // An overflow means that inotify dropped events, and one of them may have been for the database,
  // so it has to lead to a check although it names no file.
  EXPECT_EQ(checksAfter({Event{"", IN_Q_OVERFLOW}}), 1);
  EXPECT_EQ(checksAfter({Event{"repository.db-wal", IN_MODIFY}, Event{"repository.db", IN_MODIFY}}), 1);
  EXPECT_EQ(checksAfter({Event{"repository.db", IN_MOVED_TO}}), 1);

  // Reads that come in while a batch is open join it.
  const int before = checks;
  // The window runs from the first event and is not restarted by the second. The steps rely on a
  // latency above 100 ms and at most 200 ms: the batch opened at 0 closes by 200 ms, whereas a
  // restarted one would still be open then.
  watcher->handleEvents({Event{"repository.db", IN_MODIFY}});
  executor.advance(100ms);
  watcher->handleEvents({Event{"repository.db", IN_MODIFY}});
  executor.advance(100ms);
  EXPECT_EQ(checks - before, 1);
  watcher->handleEvents({Event{"", IN_Q_OVERFLOW}});
  executor.advance(1s);
  EXPECT_EQ(checks - before, 2);  // the first batch, and the one the last read opened
}

TEST_F(RepositoryWatcherTest, TenBatchesGiveTenChecksOneAfterTheOther) {
  // start() is not called here, so there is no initial check to add to the ten.
  for (int i = 0; i < 10; ++i) batch({Event{"repository.db", IN_MODIFY}});
  EXPECT_EQ(checks, 10);
  EXPECT_EQ(repository->timeReads, 10);

  // Nine more requests while a check is reading: they wait for it, and for each other.
  std::latch queued(1);
  async::ManualExecutor* main = &executor;
  std::weak_ptr<RepositoryWatcher> weak = watcher;
  std::atomic<bool> first = true;
  // The first read holds its check open until the main executor has taken nine more requests.
  // Posts run in order, so the latch is released after the ninth. The hook holds the watcher
  // weakly, since a strong pointer stored in the repository could keep it alive.
  repository->onTimeRead = [&queued, main, weak, &first] {
    if (!first.exchange(false)) return;
    for (int i = 0; i < 9; ++i) {
      main->post([weak] {
        if (const auto self = weak.lock()) self->scheduleCheck();
      });
    }
    main->post([&queued] { queued.count_down(); });
    queued.wait();
  };
  watcher->scheduleCheck();
  executor.runUntilIdle();
  // Ten from the batches, one that was held open and the nine queued behind it. The maximum of one
  // read in flight shows that they ran in turn and were not merged.
  EXPECT_EQ(checks, 20);
  EXPECT_EQ(repository->timeReads, 20);
  EXPECT_EQ(repository->maxTimeReadsInFlight, 1);
}

// The results follow from treating a failed read as "no time" and loading when the time differs
// from the last one. No time against no time loads nothing; a first real time loads; no time
// against that real time loads again and is remembered in its place.
TEST_F(RepositoryWatcherTest, AFailedTimeReadChecksNothingUntilATimeWasSeenThenLoads) {
  repository->failTimeReads = true;
  watcher->scheduleCheck();
  executor.runUntilIdle();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(repository->loads, 0);
  EXPECT_EQ(watcher->lastTimestamp(), std::nullopt);

  repository->failTimeReads = false;
  watcher->scheduleCheck();
  executor.runUntilIdle();
  ASSERT_NE(watcher->lastTimestamp(), std::nullopt);
  const int loads = repository->loads;

  repository->failTimeReads = true;
  watcher->scheduleCheck();
  executor.runUntilIdle();
  EXPECT_EQ(repository->loads, loads + 1);
  EXPECT_EQ(watcher->lastTimestamp(), std::nullopt);
}

TEST_F(RepositoryWatcherTest, AFailedLoadKeepsTheTimeSoTheNextEventChecksAgain) {
  watcher->scheduleCheck();
  executor.runUntilIdle();
  const auto seen = watcher->lastTimestamp();
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  repository->inner().save({first, second, theirs});
  // The time read succeeds and is new, but the load fails. Had the watcher kept the new time, the
  // second batch would find it unchanged and skip the volume, because nothing is saved in between.
  repository->onLoad = [](InMemoryVolumeRepository&) -> Volumes { throw RepositoryError::loadFailed("disk I/O error"); };
  batch({Event{"repository.db", IN_MODIFY}});
  EXPECT_EQ(watcher->lastTimestamp(), seen);
  EXPECT_EQ(find(store->volumes(), theirs.id()), nullptr);

  repository->onLoad = nullptr;
  batch({Event{"repository.db", IN_MODIFY}});
  EXPECT_NE(find(store->volumes(), theirs.id()), nullptr);
}

TEST_F(RepositoryWatcherTest, AWatcherThatGoesIsNotResumedNorChecksAgain) {
  // Gone while its check reads the repository's time on a worker: nothing is loaded or merged.
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  repository->inner().save({first, second, theirs});
  watcher->scheduleCheck();
  // The check is scheduled but the executor has not been drained yet. The time read still takes
  // place, as the count of one shows, but its result finds no watcher to go on with.
  watcher.reset();
  executor.runUntilIdle();
  EXPECT_EQ(repository->timeReads, 1);
  EXPECT_EQ(repository->loads, 0);
  EXPECT_EQ(find(store->volumes(), theirs.id()), nullptr);
  EXPECT_EQ(checks, 0);

  // Let go by an observer of a check's end while another check is queued: that one never starts.
  watcher = RepositoryWatcher::make(executor, store, repository, std::filesystem::path("/nonexistent/repository.db"));
  finished = watcher->checkFinished().connect([this] { ++checks; });
  // Drops the last reference from inside the watcher's own signal, so the emission has to cope
  // with its sender going away. The first check has already merged by then, which is why theirs is
  // in the store.
  const auto dropping = watcher->checkFinished().connect([this] { watcher.reset(); });
  watcher->scheduleCheck();
  watcher->scheduleCheck();
  executor.runUntilIdle();
  EXPECT_EQ(watcher, nullptr);
  EXPECT_EQ(checks, 1);
  // One read belongs to the watcher dropped earlier and one to the first check here; the second
  // request adds none.
  EXPECT_EQ(repository->timeReads, 2);
  EXPECT_NE(find(store->volumes(), theirs.id()), nullptr);
}

TEST_F(RepositoryWatcherTest, AWatcherThatGoesWhileABatchIsOpenChecksNothing) {
  watcher->handleEvents({Event{"repository.db", IN_MODIFY}});
  // The latency timer is still pending at this point, and when it comes due it must not start a
  // check for a watcher that is gone.
  watcher.reset();
  executor.advance(RepositoryWatcher::kLatency);
  executor.runUntilIdle();
  EXPECT_EQ(repository->timeReads, 0);
  EXPECT_EQ(checks, 0);
}

TEST(RepositoryWatcherStart, ARepositoryThatIsNotTheDatabaseIsNotWatchedButChecksOnce) {
  async::ManualExecutor executor;
  auto repository = frontend::inMemoryRepository();
  auto store = std::make_shared<VolumeStore>(Volumes{}, repository);
  // No path is passed, so the watcher has to find the database itself, and this repository yields
  // none. start() then sets up no watch but still runs its one initial check.
  auto watcher = RepositoryWatcher::make(executor, store, repository);
  int checks = 0;
  const auto connection = watcher->checkFinished().connect([&] { ++checks; });
  EXPECT_EQ(watcher->databaseURL(), std::nullopt);
  watcher->start();
  executor.runUntilIdle();
  EXPECT_FALSE(watcher->isWatching());
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace tolvane::app
