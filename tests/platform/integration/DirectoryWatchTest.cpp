// The folder watch against the real kernel: events arrive with their names and bits, and a folder
// that is removed or moved away is watched again once a folder is back at its path.
#include "platform/DirectoryWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using platform::DirectoryWatch;
using Event = DirectoryWatch::Event;
namespace fs = std::filesystem;

// The watch also has to report IN_DELETE_SELF, IN_MOVE_SELF and IN_Q_OVERFLOW, which the tests
// wait for though they are not in this mask. Opening and closing a file are left out too, so they
// add nothing to the exact sequence compared below.
constexpr std::uint32_t kEntryEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

// Every event the watch delivered, and a wait for one that matches.
class EventLog {
 public:
  // The handler keeps a pointer to this log, so the log has to outlive the watch: the tests
  // declare it first, which destroys it last.
  DirectoryWatch::Handlers handlers() {
    return {.events =
                [this](std::vector<Event> events) {
                  {
                    std::lock_guard lock(mutex_);
                    events_.insert(events_.end(), events.begin(), events.end());
                  }
                  arrived_.notify_all();
                },
            .failed = {}};
  }
  // True once an event with this name and all of these bits arrived (within 30 s).
  bool waitFor(const std::string& name, std::uint32_t bits) {
    std::unique_lock lock(mutex_);
    // The whole log is searched before any waiting, so an event that came before the call counts
    // as well.
    return arrived_.wait_for(lock, 30s, [&] {
      for (const Event& event : events_) {
        // Further bits in the mask do no harm: IN_CREATE | IN_ISDIR still matches a wait for
        // IN_CREATE. An empty name matches events about the watched folder itself.
        if (event.name == name && (event.mask & bits) == bits) return true;
      }
      return false;
    });
  }
  // Returns a copy, so a test can loop over it while the handler goes on appending.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
};

TEST(DirectoryWatch, DeliversTheEntriesEventsInOrderWithTheirNames) {
  const TempDir folder("tolvane-dirwatch");
  EventLog log;
  DirectoryWatch watch;
  watch.start(folder.path(), kEntryEvents, log.handlers());
  ASSERT_TRUE(watch.isRunning());

  std::ofstream(folder / "a.db") << "1";
  std::ofstream(folder / "elsewhere") << "2";
  // One rename gives two events, IN_MOVED_FROM with the old name and IN_MOVED_TO with the new one.
  fs::rename(folder / "elsewhere", folder / "b.db");
  fs::remove(folder / "a.db");
  // The removal is the last change made, so once it is logged the six events before it are there
  // too.
  ASSERT_TRUE(log.waitFor("a.db", IN_DELETE));

  std::vector<std::pair<std::string, std::uint32_t>> seen;
  for (const Event& event : log.events()) seen.emplace_back(event.name, event.mask & kEntryEvents);
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {"a.db", IN_CREATE},         {"a.db", IN_MODIFY},  {"elsewhere", IN_CREATE}, {"elsewhere", IN_MODIFY},
      {"elsewhere", IN_MOVED_FROM}, {"b.db", IN_MOVED_TO}, {"a.db", IN_DELETE},
  };
  EXPECT_EQ(seen, expected);
  watch.stop();
  EXPECT_FALSE(watch.isRunning());
}

TEST(DirectoryWatch, AFolderRemovedAndMadeAgainIsWatchedAgainAfterAnOverflow) {
  const TempDir parent("tolvane-dirwatch");
  const fs::path folder = parent / "data";
  fs::create_directory(folder);
  EventLog log;
  DirectoryWatch watch;
  watch.start(folder, kEntryEvents, log.handlers());

  fs::remove(folder);
  ASSERT_TRUE(log.waitFor("", IN_DELETE_SELF));
  fs::create_directory(folder);
  // The overflow stands for changes that may have been missed while no folder was watched. A file
  // made before it could go unreported, so the test creates one only afterwards.
  ASSERT_TRUE(log.waitFor("", IN_Q_OVERFLOW));
  std::ofstream(folder / "repository.db") << "x";
  EXPECT_TRUE(log.waitFor("repository.db", IN_CREATE));
}

TEST(DirectoryWatch, AFolderMovedAwayIsNoLongerFollowedItsPathIs) {
  const TempDir parent("tolvane-dirwatch");
  const fs::path folder = parent / "data";
  fs::create_directory(folder);
  EventLog log;
  DirectoryWatch watch;
  watch.start(folder, kEntryEvents, log.handlers());

  fs::rename(folder, parent / "moved");
  ASSERT_TRUE(log.waitFor("", IN_MOVE_SELF));
  // An inotify watch follows the folder itself, not its path, so a watch left on the moved folder
  // would still report this file.
  std::ofstream(parent / "moved" / "stale") << "x";
  fs::create_directory(folder);
  ASSERT_TRUE(log.waitFor("", IN_Q_OVERFLOW));
  std::ofstream(folder / "fresh") << "x";
  // The absence of "stale" means something only once an event caused later has arrived.
  ASSERT_TRUE(log.waitFor("fresh", IN_CREATE));
  for (const Event& event : log.events()) EXPECT_NE(event.name, "stale");
}

TEST(DirectoryWatch, AMissingFolderFailsToStartAtTheWatchStep) {
  const TempDir parent("tolvane-dirwatch");
  DirectoryWatch watch;
  try {
    // The failure is thrown by start itself, so empty handlers are enough here.
    watch.start(parent / "missing", kEntryEvents, {});
    FAIL() << "started on a missing folder";
  } catch (const DirectoryWatch::StartError& error) {
    EXPECT_EQ(error.step(), DirectoryWatch::Step::watch);
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(watch.isRunning());
  // A file is not a folder to watch.
  std::ofstream(parent / "file") << "x";
  EXPECT_THROW(watch.start(parent / "file", kEntryEvents, {}), DirectoryWatch::StartError);
}

}  // namespace
}  // namespace tolvane::test
