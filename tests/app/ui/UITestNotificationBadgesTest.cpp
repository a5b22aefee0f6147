/*
 * Checks that posted notifications turn into labels that UI automation can read while a user
 * neither sees nor clicks them. The tests post through a RecordingNotificationBroadcaster built on
 * a QtExecutor, run the event loop until the posts have arrived, and then find the labels by their
 * numbered object names. One test posts after the badges widget exists, the other before, so both
 * ways for a notification to reach the widget are covered.
 */
#include "app/system/QtExecutor.h"
#include "app/ui/UITestNotificationBadges.h"

#include "app/support/Grab.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// Runs the event loop in turns of at most 20 ms until the condition holds or the limit passes. The
// condition is asked once more at the end, so one met during the last turn still counts; it is
// called repeatedly and must have no side effects.
bool spinBadgesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(UITestNotificationBadgesTest, EachNotificationIsAnInvisibleLabelledBadgeThatLetsClicksThrough) {
  // Declared first so that it is destroyed last, after the window with its badges and the
  // broadcaster built on it.
  QtExecutor executor;
  auto broadcaster = RecordingNotificationBroadcaster::make(executor);
  QWidget window;
  window.resize(320, 120);
  auto* content = new QLabel(QStringLiteral("Main window content"), &window);
  content->setObjectName(QStringLiteral("content"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(content);
  auto* badges = new UITestNotificationBadges(broadcaster, &window);
  window.show();

  // The volume's name goes into the body, not the title, which is why the label's text below
  // starts with "Work: ".
  postMountFailure(*broadcaster, "Work", "Auto-mount on launch failed. See app for details.");
  broadcaster->post("Tolvane mount failed", "");
  ASSERT_TRUE(spinBadgesUntil([&] { return badges->badgeCount() == 2; }));

  auto* first = window.findChild<QLabel*>(QStringLiteral("uitest-notification-0"));
  auto* second = window.findChild<QLabel*>(QStringLiteral("uitest-notification-1"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->accessibleName(), QStringLiteral("Tolvane mount failed: Work: Auto-mount on launch failed. See app for details."));
  EXPECT_EQ(first->text(), QStringLiteral("Work: Auto-mount on launch failed. See app for details."));
  // An empty body: the title and ": ", and an empty text.
  EXPECT_EQ(second->accessibleName(), QStringLiteral("Tolvane mount failed: "));
  EXPECT_EQ(second->text(), QString());

  for (QLabel* badge : {first, second}) {
    // Shown (so in the accessibility tree) yet invisible, and never in the way of a click.
    EXPECT_TRUE(badge->isVisible());
    // Opacity 0 is used instead of hiding, since a hidden widget would fail the visibility check
    // above.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(badge->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->opacity(), 0.0);
    EXPECT_EQ(badge->size(), QSize(1, 1));
    // childAt passes over widgets that are transparent for mouse events, so it answers with what a
    // click at the badge's corner would meet.
    EXPECT_NE(window.childAt(badge->mapTo(&window, QPoint(0, 0))), badge);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(badge);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), badge->accessibleName());
  }
  EXPECT_TRUE(badges->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(first->geometry().topLeft(), QPoint(0, 0));
  EXPECT_LT(first->y(), second->y());

  test::grabToScreenshot(window, QStringLiteral("notification-badges"), QStringLiteral("two-posted"));
}

TEST(UITestNotificationBadgesTest, ShowsWhatWasPostedBeforeItWasBuilt) {
  QtExecutor executor;
  auto broadcaster = RecordingNotificationBroadcaster::make(executor);
  broadcaster->post("Early", "one");
  // Waits for the post to be recorded before the widget is built, so it cannot reach the widget as
  // a later arrival.
  ASSERT_TRUE(spinBadgesUntil([&] { return broadcaster->posted.get().size() == 1; }));
  UITestNotificationBadges badges(broadcaster);
  // No event loop turn lies between construction and this check, so the constructor itself has to
  // take over the earlier posts.
  EXPECT_EQ(badges.badgeCount(), 1);
  ASSERT_NE(badges.findChild<QLabel*>(QStringLiteral("uitest-notification-0")), nullptr);
}

}  // namespace
}  // namespace tolvane::app
