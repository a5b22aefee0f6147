/*
 * Clicks at chosen points in real, shown windows and counts how often the callback given with a
 * field runs, which tells what counts as outside that field. The fixture puts the field and a
 * button in one window and makes the catcher before showing it; a test then clicks and reads the
 * counter. The install test repeats these steps by hand, because it must look at the catcher while
 * the window is still unshown.
 */
#include "app/support/UiTestSupport.h"
#include "app/ui/ClickOutsideCatcher.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

// A window with a name field (the inside) and a button elsewhere.
class ClickOutsideCatcherTest : public ::testing::Test {
 protected:
  test::TestWindow window;
  QLineEdit* field = new QLineEdit;
  QPushButton* button = new QPushButton(QStringLiteral("Elsewhere"));
  int calls = 0;
  ClickOutsideCatcher* catcher = nullptr;

  void SetUp() override {
    window.layout->addWidget(field);
    window.layout->addWidget(button);
    // Made before show(), so the fixture's tests rely on the catcher attaching itself once the
    // window appears.
    catcher = new ClickOutsideCatcher(field, [this] { ++calls; });
    ASSERT_TRUE(window.show());
  }

  void press(const QWidget* widget, QPoint local) { window.click(widget, local); }
};

TEST_F(ClickOutsideCatcherTest, AClickElsewhereInTheWindowIsReportedOnceAndStillReachesTheControl) {
  ASSERT_EQ(catcher->watchedWindow(), window.handle());
  QSignalSpy clicked(button, &QPushButton::clicked);
  press(button, button->rect().center());
  EXPECT_EQ(calls, 1);
  // The button's own signal shows that the click was passed on after being reported, not
  // swallowed.
  EXPECT_EQ(clicked.count(), 1);
  press(window.window.get(), QPoint(2, 2));  // the window's own margin
  EXPECT_EQ(calls, 2);
}

TEST_F(ClickOutsideCatcherTest, AClickInsideIsNotReported) {
  press(field, field->rect().center());
  press(field, QPoint(0, 0));  // the top-left edge belongs to the inside
  EXPECT_EQ(calls, 0);
  // Points in a widget run from 0 to width - 1: in a field 200 wide, x = 199 is the last column
  // inside and x = 200 the first one outside.
  press(field, QPoint(field->width(), field->height() / 2));  // the right edge does not
  EXPECT_EQ(calls, 1);
}

TEST_F(ClickOutsideCatcherTest, OnlyTheLeftButtonCounts) {
  // Sent directly, because press() has no parameter for the mouse button.
  QTest::mouseClick(window.handle(), Qt::RightButton, Qt::NoModifier, window.at(button, button->rect().center()));
  EXPECT_EQ(calls, 0);
}

TEST_F(ClickOutsideCatcherTest, ClicksInOtherWindowsAreNotReported) {
  test::TestWindow other;
  auto* otherButton = new QPushButton(QStringLiteral("Other"));
  other.layout->addWidget(otherButton);
  ASSERT_TRUE(other.show());
  other.click(otherButton, otherButton->rect().center());
  EXPECT_EQ(calls, 0);

  // The sheet is a child of the watched window as an object, yet has a native window of its own,
  // so parentage alone must not make a click in it count.
  QDialog sheet(window.window.get());
  sheet.setWindowModality(Qt::WindowModal);
  auto* sheetButton = new QPushButton(QStringLiteral("In the sheet"), &sheet);
  // open() returns at once, unlike exec(), so the test can go on to click in the sheet.
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QTest::mouseClick(sheet.windowHandle(), Qt::LeftButton, Qt::NoModifier, sheetButton->mapTo(&sheet, sheetButton->rect().center()));
  EXPECT_EQ(calls, 0);
}

TEST_F(ClickOutsideCatcherTest, WhileInactiveNothingIsReportedAndReactivatingNeedsNoReinstall) {
  catcher->setActive(false);
  press(button, button->rect().center());
  EXPECT_EQ(calls, 0);
  catcher->setActive(true);
  press(button, button->rect().center());
  EXPECT_EQ(calls, 1);
}

TEST_F(ClickOutsideCatcherTest, ADestroyedCatcherReportsNothing) {
  delete catcher;
  press(button, button->rect().center());
  EXPECT_EQ(calls, 0);
}

TEST(ClickOutsideCatcherInstallTest, ACatcherMadeBeforeTheWindowIsShownInstallsOnShow) {
  test::TestWindow window;
  auto* field = new QLineEdit;
  auto* button = new QPushButton(QStringLiteral("Elsewhere"));
  window.layout->addWidget(field);
  window.layout->addWidget(button);
  int calls = 0;
  auto* catcher = new ClickOutsideCatcher(field, [&] { ++calls; });
  // Nothing can be watched yet: the native window comes with the show.
  EXPECT_EQ(catcher->watchedWindow(), nullptr);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(catcher->watchedWindow(), window.handle());
  window.click(button, button->rect().center());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tolvane::app
