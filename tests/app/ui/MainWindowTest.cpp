#include "app/ui/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

TEST(MainWindowTest, OpensAndQuitEndsTheEventLoop) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane"));

  QTimer::singleShot(0, window.quitAction(), &QAction::trigger);
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // a quit that never comes fails
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace tolvane::app
