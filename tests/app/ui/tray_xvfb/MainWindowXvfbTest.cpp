// The production main window in a real X session, at its real size, against the real helper: a
// volume named with 120 characters in the detail and the eject sheet, and what a keyboard user sees
// of each Tab stop.
#include "app/support/Grab.h"
#include "app/support/HolderQuitButton.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/MainWindow.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/tray_xvfb/XvfbSession.h"
#include "core/persistence/SharedPreferences.h"
#include "support/Holder.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

class MainWindowXvfbTest : public XvfbProductionTest {
 protected:
  // Selects the volume and waits for its detail, in a window that takes the keyboard.
  void showDetail(const Volume& volume) {
    // Mounted at launch: the detail takes input once the volume is in RAM.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()); }, kMountWaitMs)) << readAppLog();
    (void)window_->controller()->requestSelection(volume.id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail() != nullptr && detail()->isVisible(); }, 10000));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
  [[nodiscard]] VolumeDetailScreen* detail() const { return window_->findChild<VolumeDetailScreen*>(); }
};

// The window with a sheet drawn where the window manager would put it, centred under its top.
void grabWithSheet(QWidget& window, QWidget& sheet, const QString& state) {
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
  painter.drawPixmap((picture.width() - sheet.width()) / 2, 40, sheet.grab());
  painter.end();
  const QString folder = QString::fromUtf8(::tolvane::test::binaryDir()) + QStringLiteral("/screenshots/main-xvfb");
  QDir().mkpath(folder);
  EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + state + QStringLiteral(".png")));
}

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
  ASSERT_NO_FATAL_FAILURE(showDetail(volume));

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
    test::grabToScreenshot(*window_, QStringLiteral("tab-chain"),
                           QStringLiteral("stop-%1").arg(++shot, 2, 10, QLatin1Char('0')));
    if (!showsFocus(*window_, *stop)) unseen.push_back(describe(*stop));
  }
  EXPECT_GT(seen.size(), 8u);
  EXPECT_EQ(unseen, std::vector<std::string>()) << "Tab stops that show no focus";
}

// A volume named with 120 characters, in the window at its first size: the detail's name keeps its
// start and loses its end, the whole name as its tooltip, beside the badge; ejected while a shell
// works in it, the sheet keeps its width inside the window and its title cuts the name the same way.
TEST_F(MainWindowXvfbTest, ALongNameIsCutAtItsEndInTheDetailAndTheEjectSheet) {
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  const Volume volume = seedVolume(name.toStdString(), "figures");
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_NO_FATAL_FAILURE(showDetail(volume));
  QTest::qWait(100);
  test::grabToScreenshot(*window_, QStringLiteral("main-xvfb"), QStringLiteral("longNameDetail"));
  VolumeDetailHeader* header = detail()->header();
  const QString shown = header->nameField()->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarterly reports"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(header->nameArea()->toolTip().toStdString(),
            Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal).toStdString());
  const QRect area(header->nameArea()->mapTo(window_, QPoint(0, 0)), header->nameArea()->size());
  const QRect badge(header->statusBadge()->mapTo(window_, QPoint(0, 0)), header->statusBadge()->size());
  EXPECT_LT(area.right(), badge.left()) << "the badge keeps its place";
  EXPECT_TRUE(window_->rect().contains(badge)) << "the badge is inside the window";

  test::Holder shell(volume.mountPath(), false);
  QWidget* eject =
      window_->findChild<QWidget*>(QStringLiteral("sidebar-row-eject-") + QString::fromStdString(volume.id().string()));
  ASSERT_NE(eject, nullptr);
  QTest::mouseClick(eject, Qt::LeftButton);
  UnmountVolumeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = window_->findChild<UnmountVolumeSheet*>();
        return sheet != nullptr && sheet->isVisible() && test::visibleHolderQuitButton(*sheet) != nullptr;
      },
      kMountWaitMs))
      << "the eject raised no sheet\n" << readAppLog();
  QTest::qWait(100);
  grabWithSheet(*window_, *sheet, QStringLiteral("longNameEjectSheet"));
  EXPECT_EQ(sheet->width(), UnmountVolumeSheet::kWidth);
  EXPECT_LE(sheet->frameGeometry().width(), window_->width()) << "the sheet is narrower than its window";
  const QLabel* title = sheet->titleLabel();
  EXPECT_TRUE(title->text().startsWith(QStringLiteral("Eject \u201CQuarterly reports"))) << title->text().toStdString();
  EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u2026\u201D"))) << title->text().toStdString();
  EXPECT_TRUE(title->toolTip().contains(name));

  // Quit ends the shell; the volume is saved and unmounted.
  QTest::mouseClick(test::visibleHolderQuitButton(*sheet), Qt::LeftButton);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return unmountedInApp(volume.id()) && !tmpfsAt(volume.mountPath()); }, kMountWaitMs))
      << readAppLog();
}

}  // namespace
}  // namespace tolvane::app
