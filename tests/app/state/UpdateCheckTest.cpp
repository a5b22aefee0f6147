/*
 * Turns appcast items into an update verdict and runs that check without blocking the thread that
 * asked for it. The first tests call plain functions: versions are compared, a feed is filtered by
 * channel, and the verdict is worded for the user. The later ones start checks through an
 * UpdaterController on a ManualExecutor, which the test itself has to run, and then read
 * lastResult and canCheckForUpdates. The feed readers are lambdas, so each test decides what a
 * read returns, whether it throws and how long it blocks.
 */
#include "app/state/UpdateCheck.h"
#include "app/state/UpdaterController.h"
#include "async/Cancelled.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

using ResultKind = UpdateCheckResult::Kind;

TEST(UpdateCheckTest, BetaUpdatesAdmitExactlyTheBetaChannel) {
  // The empty set does not shut out ordinary releases: items without a channel pass regardless, so
  // only named channels need an entry.
  EXPECT_EQ(allowedUpdateChannels(false), std::set<std::string>{});
  EXPECT_EQ(allowedUpdateChannels(true), std::set<std::string>{"beta"});
}

TEST(UpdateCheckTest, ComparesVersionsByTheirNumbers) {
  struct Case {
    const char* a;
    const char* b;
    // nullopt means that the two cannot be ordered because one is not a readable version; 0 means
    // that they are equal.
    std::optional<int> order;
  };
  // Parts compare as numbers, so 1.10 beats 1.9, and a missing part counts as zero, so 0.1.0
  // equals 0.1. A suffix ranks below the bare version. A leading letter, an empty text or a number
  // too large to hold gives nullopt instead of a wrong order.
  for (const Case& c : {Case{"1.10", "1.9", 1}, Case{"0.1.0", "0.1", 0}, Case{"0.1.0", "0.1.1", -1},
                        Case{"2", "10", -1}, Case{"1.2-beta1", "1.2", -1}, Case{"1.2-beta2", "1.2-beta1", 1},
                        Case{"v1.2", "1.2", std::nullopt}, Case{"", "1", std::nullopt},
                        Case{"99999999999999999999999", "1", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.order);
  }
}

TEST(UpdateCheckTest, TakesTheNewestAdmittedRelease) {
  // The items are deliberately not sorted by version. From 0.1.0 without beta, the beta and
  // nightly items fall out by channel and "next" falls out as no version, which leaves 0.2.0 and
  // 0.3.1, and the higher wins. With beta on, 0.4.0-beta1 joins them, but the nightly 0.9.0 stays
  // out.
  const std::vector<AppcastItem> feed{
      {"Tolvane 0.2.0", "0.2.0", std::nullopt, "https://example.com/0.2.0"},
      {"Tolvane 0.4.0 beta", "0.4.0-beta1", "beta", "https://example.com/0.4.0-beta1"},
      {"Tolvane 0.3.1", "0.3.1", std::nullopt, "https://example.com/0.3.1"},
      {"Tolvane nightly", "0.9.0", "nightly", "https://example.com/nightly"},
      {"Garbled", "next", std::nullopt, "https://example.com/next"},
  };
  struct Case {
    const char* current;
    bool beta;
    UpdateCheckResult expected;
  };
  for (const Case& c : {
           Case{"0.1.0", false, {ResultKind::available, "0.3.1", "https://example.com/0.3.1", {}}},
           Case{"0.1.0", true, {ResultKind::available, "0.4.0-beta1", "https://example.com/0.4.0-beta1", {}}},
           Case{"0.3.1", false, {ResultKind::upToDate, "0.3.1", {}, {}}},
           Case{"0.5.0", true, {ResultKind::upToDate, "0.5.0", {}, {}}},
       }) {
    SCOPED_TRACE(std::string(c.current) + (c.beta ? " beta" : ""));
    EXPECT_EQ(evaluateAppcast(feed, c.current, allowedUpdateChannels(c.beta)), c.expected);
  }
  // A feed without items is not a failure: the result is up to date and carries the running
  // version.
  EXPECT_EQ(evaluateAppcast({}, "0.1.0", {}), (UpdateCheckResult{ResultKind::upToDate, "0.1.0", {}, {}}));
}

TEST(UpdateCheckTest, TheUserTexts) {
  const UpdateCheckResult upToDate{ResultKind::upToDate, "0.1.0", {}, {}};
  EXPECT_EQ(upToDate.title(), "Tolvane is up to date");
  EXPECT_EQ(upToDate.message("0.1.0"), "Version 0.1.0 is the newest version available.");
  const UpdateCheckResult available{ResultKind::available, "0.2.0", "https://example.com", {}};
  EXPECT_EQ(available.title(), "A new version of Tolvane is available");
  // An available result holds only the new version, which is why message() has to be given the
  // running one.
  EXPECT_EQ(available.message("0.1.0"), "Tolvane 0.2.0 is available; you have 0.1.0.");
  const UpdateCheckResult failed{ResultKind::failed, {}, {}, "the server answered 404"};
  EXPECT_EQ(failed.title(), "Update check failed");
  EXPECT_EQ(failed.message("0.1.0"), "The update information could not be read: the server answered 404");
}

TEST(UpdaterControllerTest, AnEmptyFeedAddressMakesNoController) {
  async::ManualExecutor executor;
  EXPECT_EQ(UpdaterController::make(
                executor, "", [](const std::string&) { return std::vector<AppcastItem>{}; }, {}, "0.1.0"),
            nullptr);
}

TEST(UpdaterControllerTest, ChecksOffTheMainThreadWithTheChannelsOfTheMoment) {
  async::ManualExecutor executor;
  // Atomic because the reader increments it away from the test's thread.
  std::atomic<int> reads{0};
  bool beta = false;
  auto controller = UpdaterController::make(
      executor, "https://updates.example/feed.xml",
      [&](const std::string& url) {
        EXPECT_EQ(url, "https://updates.example/feed.xml");
        ++reads;
        return std::vector<AppcastItem>{{"b", "0.3.0", "beta", "https://b"}, {"r", "0.2.0", std::nullopt, "https://r"}};
      },
      [&] { return beta; }, "0.1.0");
  ASSERT_NE(controller, nullptr);
  // Collects changes only: the starting value is not reported, so the first entry is the false of
  // the first check.
  std::vector<bool> can;
  auto connection = controller->canCheckForUpdates.observe([&](bool value) { can.push_back(value); });
  auto first = async::start(executor, [&] { return controller->checkForUpdates(); });
  executor.runUntilIdle();
  ASSERT_TRUE(first.isReady());
  EXPECT_EQ(controller->lastResult.get(), (UpdateCheckResult{ResultKind::available, "0.2.0", "https://r", {}}));
  // Flipped between two checks of the same controller and feed. The result moves from 0.2.0 to
  // 0.3.0 only if the channel callback is asked anew for each check and not once at construction.
  beta = true;
  auto second = async::start(executor, [&] { return controller->checkForUpdates(); });
  executor.runUntilIdle();
  EXPECT_EQ(controller->lastResult.get(), (UpdateCheckResult{ResultKind::available, "0.3.0", "https://b", {}}));
  EXPECT_EQ(can, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(reads, 2);
}

TEST(UpdaterControllerTest, AFeedThatCannotBeReadIsAFailedResult) {
  async::ManualExecutor executor;
  // The exception's text becomes the detail of the failed result, and checking is enabled again so
  // that the user can retry. The empty channel callback is allowed and does not get in the way of
  // the check.
  auto controller = UpdaterController::make(
      executor, "https://updates.example/feed.xml",
      [](const std::string&) -> std::vector<AppcastItem> { throw std::runtime_error("not a feed"); }, {}, "0.1.0");
  auto task = async::start(executor, [&] { return controller->checkForUpdates(); });
  executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_EQ(controller->lastResult.get(), (UpdateCheckResult{ResultKind::failed, {}, {}, "not a feed"}));
  EXPECT_TRUE(controller->canCheckForUpdates.get());
}

// The controller goes while the feed is still being read: the read finishes on its thread, but
// nothing of the check runs on into the gone controller, and whoever awaited it sees Cancelled.
TEST(UpdaterControllerTest, AControllerThatGoesMidCheckIsNotResumedInto) {
  async::ManualExecutor executor;
  std::promise<void> release;
  // The reader gets its own copy of the shared future, so it can block until the test releases it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> reading{false};
  auto controller = UpdaterController::make(
      executor, "https://updates.example/feed.xml",
      [released, &reading](const std::string&) {
        reading = true;
        released.wait();
        return std::vector<AppcastItem>{{"r", "0.2.0", std::nullopt, "https://r"}};
      },
      {}, "0.1.0");
  // Nothing runs the executor before the loop below, so starting the check must by itself get as
  // far as the read on the other thread; otherwise the loop would not end.
  auto task = async::start(executor, [&] { return controller->checkForUpdates(); });
  while (!reading) std::this_thread::yield();
  EXPECT_FALSE(controller->canCheckForUpdates.get());
  // Must come before the release, so that the read ends with the controller already gone.
  // Destroying the controller must not wait for the read either, because the release comes only
  // afterwards.
  controller.reset();
  release.set_value();
  executor.runUntilIdle();
  // The read ends on another thread at a moment the test cannot know, so one runUntilIdle may come
  // too early. The loop keeps running the executor until the task has finished.
  while (!task.isReady()) {
    std::this_thread::yield();
    executor.runUntilIdle();
  }
  EXPECT_THROW(task.result(), async::Cancelled);
}

}  // namespace
}  // namespace tolvane::app
