/*
 * Checks the notification helpers and the recording broadcaster used in their place. Escaping and
 * identifiers are tested as plain functions, while the broadcaster is driven through a manual
 * executor, so a post becomes visible in its observable list once the test lets queued work run.
 */
#include "app/state/NotificationBroadcasting.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::app {
namespace {

TEST(NotificationBroadcastingTest, EscapesTheThreeMarkupCharacters) {
  EXPECT_EQ(escapeNotificationMarkup("<b>x</b>&"), "&lt;b&gt;x&lt;/b&gt;&amp;");
  // An ampersand is escaped even where it already begins an entity, so escaping is not idempotent
  // and must be applied once per text.
  EXPECT_EQ(escapeNotificationMarkup("&amp;"), "&amp;amp;");
  EXPECT_EQ(escapeNotificationMarkup("Work \"1\" 'é'"), "Work \"1\" 'é'");
  EXPECT_EQ(escapeNotificationMarkup(""), "");
}

TEST(NotificationBroadcastingTest, IdentifiersAreNewEachTimeWithUpperCaseUuids) {
  const std::string first = newNotificationIdentifier();
  const std::string second = newNotificationIdentifier();
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.rfind("mount-failed-", 0), 0u) << id;
    // The prefix is 13 characters long, so the rest is the UUID: 32 digits and 4 hyphens make 36.
    const std::string uuid = id.substr(13);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << id;
  }
}

TEST(RecordingNotificationBroadcasterTest, AppendsOnTheNextTurnInPostingOrder) {
  async::ManualExecutor executor;
  auto broadcaster = RecordingNotificationBroadcaster::make(executor);
  int changes = 0;
  auto connection = broadcaster->posted.observe([&](const auto&) { ++changes; });
  postMountFailure(*broadcaster, "Work", "Auto-mount on launch failed. See app for details.");
  broadcaster->post("Title", "");
  // Both posts are still queued here. They are appended one at a time inside runUntilIdle, which
  // is why the observer counts two changes.
  EXPECT_TRUE(broadcaster->posted.get().empty());
  executor.runUntilIdle();
  const auto& posted = broadcaster->posted.get();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].title, "Tolvane mount failed");
  EXPECT_EQ(posted[0].body, "Work: Auto-mount on launch failed. See app for details.");
  EXPECT_EQ(posted[1].title, "Title");
  EXPECT_EQ(posted[1].body, "");
  EXPECT_NE(posted[0].id, posted[1].id);
  EXPECT_EQ(changes, 2);
}

TEST(RecordingNotificationBroadcasterTest, APostQueuedBeforeTheBroadcasterWentAwayIsDropped) {
  async::ManualExecutor executor;
  auto broadcaster = RecordingNotificationBroadcaster::make(executor);
  broadcaster->post("Title", "Body");
  broadcaster.reset();
  EXPECT_NO_THROW(executor.runUntilIdle());
}

}  // namespace
}  // namespace tolvane::app
