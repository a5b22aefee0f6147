/*
 * Checks when a main window counts as visible: it must be shown and not minimised, and a null
 * pointer or a window never shown does not count. mainWindowVisibility() wraps a lookup in a
 * callable that repeats the lookup and the check when it is called.
 */
#include "app/ui/MainWindowVisibility.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::app {
namespace {

TEST(MainWindowVisibilityTest, OnlyAShownWindowThatIsNotMinimisedCounts) {
  EXPECT_FALSE(hasVisibleMainWindow(nullptr));
  auto window = std::make_unique<QWidget>();
  window->resize(200, 120);
  EXPECT_FALSE(hasVisibleMainWindow(window.get())) << "created, never shown";

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_TRUE(hasVisibleMainWindow(window.get()));

  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  EXPECT_FALSE(hasVisibleMainWindow(window.get())) << "minimised";
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  EXPECT_TRUE(hasVisibleMainWindow(window.get()));

  window->hide();
  EXPECT_FALSE(hasVisibleMainWindow(window.get())) << "closed";
}

TEST(MainWindowVisibilityTest, TheLookupIsAskedAtEachCall) {
  QWidget* current = nullptr;
  // The lambda captures current by reference, so assigning it below changes what this same
  // callable sees; one that kept the first null would still answer false.
  const auto visible = mainWindowVisibility([&current] { return current; });
  EXPECT_FALSE(visible()) << "no main window open";
  auto window = std::make_unique<QWidget>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  current = window.get();
  EXPECT_TRUE(visible());
  EXPECT_FALSE(mainWindowVisibility({})()) << "no registry";
}

}  // namespace
}  // namespace tolvane::app
