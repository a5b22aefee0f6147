// The app's store and repository watcher over the real repository: another process (a forked
// child writing through its own SQLite3VolumeRepository) changes "repository.db" while the app
// runs; the watcher learns of it through real inotify events.
#include "app/state/RepositoryWatcher.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using Volumes = std::vector<Volume>;

const Volume* find(const Volumes& volumes, const Uuid& id) {
  for (const Volume& volume : volumes) {
    if (volume.id() == id) return &volume;
  }
  return nullptr;
}

// Runs `body` in a forked child that writes the repository as the tool would, and waits for it.
// The child reaches nothing of the test's state but the folder; it ends with _exit.
int inChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that takes the repository's write lock (inside updateVolumes) and keeps it until told to
// go on; it then appends `added` and commits.
class LockHoldingWriter {
 public:
  LockHoldingWriter(const std::filesystem::path& folder, Volume added) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      try {
        SQLite3VolumeRepository::inDirectory(folder).updateVolumes([&](Volumes& volumes) {
          char byte = 1;
          (void)!::write(fromChild[1], &byte, 1);
          (void)!::read(toChild[0], &byte, 1);
          volumes.push_back(added);
        });
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }
  ~LockHoldingWriter() { finish(); }
  LockHoldingWriter(const LockHoldingWriter&) = delete;
  LockHoldingWriter& operator=(const LockHoldingWriter&) = delete;

  // True once the child holds the lock.
  bool waitUntilLocked() {
    char byte = 0;
    return ::read(fromChild_, &byte, 1) == 1;
  }
  // Lets the child write and end; its exit status.
  int finish() {
    if (pid_ <= 0) return -1;
    char byte = 1;
    (void)!::write(toChild_, &byte, 1);
    ::close(toChild_);
    ::close(fromChild_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

class StoreAndWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SQLite3VolumeRepository::inDirectory(folder.path()).save({first, second});
    repository = frontend::openRepository(folder.path());
    store = std::make_shared<VolumeStore>(repository->load(), repository);
    watcher = RepositoryWatcher::make(executor, store, repository);
    finished = watcher->checkFinished().connect([this] { ++checks; });
    arrived = watcher->eventsArrived().connect([this](const std::vector<platform::DirectoryWatch::Event>& events) {
      for (const auto& event : events) names.insert(event.name);
    });
    watcher->start();
    ASSERT_TRUE(watcher->isWatching());
    ASSERT_TRUE(driveUntil([&] { return checks == 1; }));
  }
  void TearDown() override {
    executor.runUntilIdle();
    watcher.reset();
    executor.runUntilIdle();
  }

  // Runs the main executor until `done` holds, with virtual time following real time (so a batch
  // spans 0.2 s of real events); false when 20 s pass first.
  bool driveUntil(const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (;;) {
      executor.runUntilIdle();
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - start > 20s) return false;
      executor.advance(now - last);
      last = now;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Creates the file `name` in the folder and waits until its event reached the watcher: every
  // event before it has then been handled.
  bool fence(const std::string& name) {
    std::ofstream(folder / name) << "x";
    return driveUntil([&] { return names.contains(name); });
  }

  SQLite3VolumeRepository other() const { return SQLite3VolumeRepository::inDirectory(folder.path()); }

  async::ManualExecutor executor;
  test::TempDir folder{"tolvane-store-watch"};
  Volume first{Uuid::random(), {64, SizeUnit::MB}, "/srv/first"};
  Volume second{Uuid::random(), {128, SizeUnit::MB}, "/srv/second"};
  std::shared_ptr<frontend::VolumeRepository> repository;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<RepositoryWatcher> watcher;
  async::Connection finished;
  async::Connection arrived;
  int checks = 0;
  std::set<std::string> names;
};

TEST_F(StoreAndWatcherTest, AVolumeAnotherProcessAddsAppearsAfterOneCheck) {
  EXPECT_EQ(watcher->databaseURL(), folder / "repository.db");
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  std::vector<bool> foundAfterCheck;
  const auto probe = watcher->checkFinished().connect([&] { foundAfterCheck.push_back(find(store->volumes(), theirs.id()) != nullptr); });
  const std::filesystem::path path = folder.path();
  ASSERT_EQ(inChild([&] { SQLite3VolumeRepository::inDirectory(path).updateVolumes([&](Volumes& v) { v.push_back(theirs); }); }), 0);
  ASSERT_TRUE(driveUntil([&] { return !foundAfterCheck.empty(); }));
  EXPECT_EQ(foundAfterCheck, std::vector<bool>{true});
  EXPECT_EQ(store->volumes(), other().load());
  EXPECT_EQ(store->baseline(), store->volumes());
}

TEST_F(StoreAndWatcherTest, TheAppsReadsAndTheSideFilesStartNoCheck) {
  // The first check's own reads came before this fence.
  ASSERT_TRUE(fence("fence-1"));
  EXPECT_EQ(checks, 1);
  // Reads open the database read-write and create and remove its side files.
  (void)repository->lastModifiedTimestamp();
  (void)repository->load();
  (void)other().load();
  // The side files written and removed by hand too.
  for (const char* side : {"repository.db-wal", "repository.db-shm"}) {
    std::ofstream(folder / side) << "not a database";
    std::filesystem::remove(folder / side);
  }
  ASSERT_TRUE(fence("fence-2"));
  executor.advance(1s);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(names.contains("repository.db-wal"));
  EXPECT_TRUE(names.contains("repository.db-shm"));
}

TEST_F(StoreAndWatcherTest, TenWritesByOtherProcessesGiveTenChecksThatEachFindTheirVolume) {
  const std::filesystem::path path = folder.path();
  for (int i = 0; i < 10; ++i) {
    const Volume theirs(Uuid::random(), {16, SizeUnit::MB}, "/srv/theirs-" + std::to_string(i));
    const int before = checks;
    ASSERT_EQ(inChild([&] { SQLite3VolumeRepository::inDirectory(path).updateVolumes([&](Volumes& v) { v.push_back(theirs); }); }), 0);
    ASSERT_TRUE(driveUntil([&] { return checks > before; })) << i;
    EXPECT_EQ(checks, before + 1) << i;
    EXPECT_NE(find(store->volumes(), theirs.id()), nullptr) << i;
  }
  EXPECT_EQ(store->volumes().size(), 12u);
}

TEST_F(StoreAndWatcherTest, EditsMadeWhileAnotherProcessHeldTheLockSurviveItsWriteAndTheNextSave) {
  const Volume theirs(Uuid::random(), {32, SizeUnit::MB}, "/srv/theirs");
  const Volume added(Uuid::random(), {16, SizeUnit::MB}, "/srv/added");
  LockHoldingWriter writer(folder.path(), theirs);
  ASSERT_TRUE(writer.waitUntilLocked());

  // The app edits one volume, adds one and removes one; both saves fail busy.
  auto recorded = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(recorded, [&] {
    store->update(second.id(), [](Volume& volume) { volume.customName = "Edited in the app"; });
    store->add(added);
    store->remove(first.id());
  });
  int failures = 0;
  for (const auto& line : recorded->lines()) failures += line.message.starts_with("Failed to persist volume list: ") ? 1 : 0;
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(other().load(), (Volumes{first, second}));

  // The other process writes; its write brings a check.
  const int before = checks;
  ASSERT_EQ(writer.finish(), 0);
  ASSERT_TRUE(driveUntil([&] { return checks > before && find(store->volumes(), theirs.id()) != nullptr; }));
  EXPECT_EQ(find(store->volumes(), first.id()), nullptr);
  EXPECT_EQ(find(store->volumes(), second.id())->customName, std::optional<std::string>("Edited in the app"));
  EXPECT_NE(find(store->volumes(), added.id()), nullptr);
  EXPECT_EQ(store->baseline(), other().load());

  // The app saves again: its edit, its addition and its removal are stored, and so is theirs.
  store->save();
  const Volumes stored = other().load();
  EXPECT_EQ(find(stored, first.id()), nullptr);
  EXPECT_EQ(find(stored, second.id())->customName, std::optional<std::string>("Edited in the app"));
  EXPECT_NE(find(stored, added.id()), nullptr);
  EXPECT_NE(find(stored, theirs.id()), nullptr);
  EXPECT_EQ(store->volumes(), stored);
  EXPECT_EQ(store->baseline(), stored);
}

TEST(RepositoryWatcherStartFailure, AMissingFolderIsLoggedAndTheWatcherStillChecksOnce) {
  async::ManualExecutor executor;
  const test::TempDir folder("tolvane-store-watch-missing");
  auto repository = frontend::openRepository(folder / "gone");
  auto store = std::make_shared<VolumeStore>(Volumes{}, repository);
  auto watcher = RepositoryWatcher::make(executor, store, repository);
  int checks = 0;
  const auto connection = watcher->checkFinished().connect([&] { ++checks; });
  auto recorded = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(recorded, [&] {
    watcher->start();
    executor.runUntilIdle();
  });
  EXPECT_FALSE(watcher->isWatching());
  EXPECT_EQ(checks, 1);
  const auto lines = recorded->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Failed to start the repository file watcher");
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  EXPECT_EQ(lines[0].tag, std::optional<std::string>("RepositoryWatcher"));
}

}  // namespace
}  // namespace tolvane::app
