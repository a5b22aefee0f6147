// The production main window in a real X session, at its real size, against the real helper: what
// a keyboard user sees of each Tab stop.
#include "app/support/Grab.h"
#include "app/ui/MainWindow.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/tray_xvfb/XvfbSession.h"
#include "core/persistence/SharedPreferences.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using MainWindowXvfbTest = XvfbProductionTest;

// What the window shows around `stop` (a margin for outlines drawn just outside it).
QImage around(QWidget& window, const QWidget& stop) {
  const QRect area = QRect(stop.mapTo(&window, QPoint(0, 0)), stop.size()).adjusted(-4, -4, 4, 4);
  return window.grab(area.intersected(window.rect())).toImage();
}

// Whether the focus on `stop` shows: its place in the window looks otherwise without it. The focus
// goes back as a Tab would put it.
bool showsFocus(QWidget& window, QWidget& stop) {
  const QImage focused = around(window, stop);
  stop.clearFocus();
  QApplication::processEvents();
  const QImage unfocused = around(window, stop);
  stop.setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  return focused != unfocused;
}

std::string describe(const QWidget& widget) {
  std::string text = widget.metaObject()->className();
  if (!widget.objectName().isEmpty()) text += " " + widget.objectName().toStdString();
  if (!widget.toolTip().isEmpty()) text += " (" + widget.toolTip().toStdString() + ")";
  return text;
}

// From the toolbar's Settings, every Tab stop of the window, the help link and its hide button
// included, shows where the focus is.
TEST_F(MainWindowXvfbTest, EveryTabStopShowsTheFocus) {
  const Volume volume = seedVolume("Work", "plans");
  SharedPreferences(home_ / ".config/Tolvane/preferences.json").setValue("syncHelpLinkClicked", true);
  ASSERT_NO_FATAL_FAILURE(boot());
  // Mounted at launch: the detail takes input once the volume is in RAM.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()); }, kMountWaitMs)) << readAppLog();
  (void)window_->controller()->requestSelection(volume.id());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* screen = window_->findChild<VolumeDetailScreen*>();
        return screen != nullptr && screen->isVisible();
      },
      10000));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));

  QWidget* settings = window_->findChild<QWidget*>(QStringLiteral("toolbar-settings-button"));
  ASSERT_NE(settings, nullptr);
  settings->setFocus(Qt::TabFocusReason);
  std::set<QWidget*> seen;
  std::vector<std::string> unseen;
  int shot = 0;
  for (int step = 0; step < 60; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    QWidget* stop = QApplication::focusWidget();
    ASSERT_NE(stop, nullptr);
    if (!seen.insert(stop).second) break;
    test::grabToScreenshot(*window_, QStringLiteral("tab-chain"), QStringLiteral("stop-%1").arg(++shot, 2, 10, QLatin1Char('0')));
    if (!showsFocus(*window_, *stop)) unseen.push_back(describe(*stop));
  }
  EXPECT_GT(seen.size(), 8u);
  EXPECT_EQ(unseen, std::vector<std::string>()) << "Tab stops that show no focus";
}

}  // namespace
}  // namespace tolvane::app
