/*
 * Puts a real badge widget on screen and compares what it shows with the mount state and byte
 * count passed to setState. The first test walks a table of states, giving each a new badge and
 * saving a screenshot. The second measures the ring and the painted fill of one badge, then
 * changes its state in place.
 */
#include "app/support/Grab.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"
#include "app/ui/VolumeStatusBadge.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::app {
namespace {

TEST(VolumeStatusBadgeTest, EachStateShowsItsTextLeadingViewAndRing) {
  struct Case {
    MountState state;
    // Picks the wording for loading and saving: 0 gives the "disk" text, while 3'145'728 /
    // 1'048'576 gives "3 MB". Syncing ignores it, so 1'000 leaves no trace in the text.
    std::int64_t bytes;
    const char* shot;
    QString text;
    bool spinner;
  };
  const std::vector<Case> cases{
      {MountState::mountingFromDisk(20), 0, "loading", QStringLiteral("Loading from disk\u2026"), true},
      {MountState::mountingFromDisk(20), 3'145'728, "loading-bytes", QStringLiteral("Loading\u2026 3 MB"), true},
      {MountState::unmountingToDisk(20), 5'242'880, "saving-bytes", QStringLiteral("Saving\u2026 5 MB"), true},
      {MountState::unmountingToDisk(20), 0, "saving", QStringLiteral("Saving to disk\u2026"), true},
      {MountState::syncing(20), 1'000, "syncing", QStringLiteral("Syncing"), true},
      {MountState::mounted(), 0, "mounted", QStringLiteral("Mounted"), false},
      {MountState::unmounted(), 0, "unmounted", QStringLiteral("Unmounted"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    VolumeStatusBadge badge;
    badge.setState(c.state, c.bytes);
    badge.show();
    // A failure here ends the whole test, so later rows don't run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&badge));
    EXPECT_EQ(badge.textLabel()->text(), c.text);
    EXPECT_EQ(badge.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(qobject_cast<Spinner*>(badge.leading()) != nullptr, c.spinner);
    // Spinner and dot exclude each other, and the ring comes only with the dot.
    EXPECT_EQ(badge.findChild<QWidget*>(QStringLiteral("status-badge-dot")) != nullptr, !c.spinner);
    EXPECT_EQ(badge.ring().has_value(), !c.spinner);
    const QColor foreground = badge.textLabel()->palette().color(QPalette::WindowText);
    EXPECT_EQ(foreground, StatusBadgePill::colour(badge.content().palette.foreground));
    QApplication::processEvents();
    test::grabToScreenshot(badge, QStringLiteral("status-badge"), QString::fromLatin1(c.shot));
  }
}

TEST(VolumeStatusBadgeTest, TheRingIsTheDotColourAtThirtyPercentAndTheFillIsThePalettes) {
  VolumeStatusBadge badge;
  badge.setState(MountState::mounted(), 0);
  badge.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&badge));
  // Must stop the test when empty, because the lines below dereference the optional.
  ASSERT_TRUE(badge.ring());
  QColor green = Theme::system(SystemColor::green, badge.palette());
  // rgb() drops the alpha, so the opacity needs its own check.
  EXPECT_EQ(badge.ring()->rgb(), green.rgb());
  // The tolerance absorbs rounding to 8 bits: 77 / 255 is about 0.302.
  EXPECT_NEAR(badge.ring()->alphaF(), 0.3, 0.01);

  const QImage image = badge.grab().toImage();
  // Inside the left end of the capsule, clear of its border, its ring and the dot.
  const QColor sample = image.pixelColor(4, image.height() / 2);
  const QColor fill = StatusBadgePill::colour(BadgePalette::mounted().fill);
  EXPECT_NEAR(sample.red(), fill.red(), 2);
  EXPECT_NEAR(sample.green(), fill.green(), 2);
  EXPECT_NEAR(sample.blue(), fill.blue(), 2);
  // Pins the palette to literal numbers; the pixel checks alone would accept any fill the badge
  // and palette share.
  EXPECT_EQ(fill.rgb(), QColor(212, 245, 226).rgb());

  // The same badge follows a new state, dropping its dot for a spinner.
  badge.setState(MountState::unmountingToDisk(10), 0);
  // Read without waiting, so setState has to swap the leading view before it returns.
  EXPECT_NE(qobject_cast<Spinner*>(badge.leading()), nullptr);
  EXPECT_FALSE(badge.ring());
  EXPECT_EQ(badge.textLabel()->text(), QStringLiteral("Saving to disk\u2026"));
}

}  // namespace
}  // namespace tolvane::app
