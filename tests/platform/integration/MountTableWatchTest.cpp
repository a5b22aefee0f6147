// The mount table watch against real tmpfs mounts (as root): a mount and an unmount from outside
// are each noticed without a timer, and stopping never waits for a change.
#include "platform/MountTable.h"
#include "platform/MountTableWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using platform::MountTableWatch;

// Counts the watch's calls and lets the test wait for the next one.
class ChangeLog {
 public:
  void record() {
    {
      std::lock_guard lock(mutex_);
      ++changes_;
    }
    changed_.notify_all();
  }
  // Waits until there have been more than `seen` calls; false after a long wait.
  bool waitBeyond(int seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return changes_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int changes_ = 0;
};

bool isMounted(const std::string& path) {
  for (const auto& entry : MountTable::current()) {
    if (entry.mountPoint == path) return true;
  }
  return false;
}

class MountTableWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  }
  void TearDown() override {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }

  TempDir temp_{"spawner-watch"};
  std::string point_ = temp_.path().string();
  bool mounted_ = false;
};

TEST_F(MountTableWatchTest, MountAndUnmountFromOutsideAreEachNoticed) {
  ChangeLog log;
  bool failed = false;
  MountTableWatch watch;
  watch.start({.changed = [&] { log.record(); }, .failed = [&](MountTableWatch::Step, std::error_code) {
                 failed = true;
               }});
  ASSERT_TRUE(watch.isRunning());
  // The first call comes once the watch is in place, before any change.
  ASSERT_TRUE(log.waitBeyond(0));

  int seen = log.count();
  ASSERT_EQ(::mount("tolvane-watch-test", point_.c_str(), "tmpfs", 0, "size=1m"), 0);
  mounted_ = true;
  ASSERT_TRUE(log.waitBeyond(seen)) << "the mount was not noticed";
  EXPECT_TRUE(isMounted(point_));

  seen = log.count();
  // A lazy unmount, as a user's "umount -l" would do.
  ASSERT_EQ(::umount2(point_.c_str(), MNT_DETACH), 0);
  mounted_ = false;
  ASSERT_TRUE(log.waitBeyond(seen)) << "the unmount was not noticed";

  watch.stop();
  EXPECT_FALSE(watch.isRunning());
  EXPECT_FALSE(failed);
}

TEST_F(MountTableWatchTest, StopsWithoutAChangeAndCanStartAgain) {
  ChangeLog log;
  MountTableWatch watch;
  watch.start({.changed = [&] { log.record(); }});
  ASSERT_TRUE(log.waitBeyond(0));
  // A second start while running changes nothing.
  watch.start({.changed = [] { ADD_FAILURE() << "a second start replaced the handlers"; }});
  watch.stop();
  watch.stop();

  const int seen = log.count();
  watch.start({.changed = [&] { log.record(); }});
  EXPECT_TRUE(log.waitBeyond(seen));
  // The destructor stops a running watch.
}

}  // namespace
}  // namespace tolvane::test
