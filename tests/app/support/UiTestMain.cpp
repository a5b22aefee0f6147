// main() of the app's test suites: Qt offscreen, one QApplication for the whole run, and with the
// DBUS option of tolvane_ui_test a private session bus.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>

#ifdef TOLVANE_TEST_PRIVATE_BUS
#include "app/support/PrivateSessionBus.h"
#endif

int main(int argc, char** argv) {
  // Also when the build lists the tests (outside CTest's environment): no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
#ifdef TOLVANE_TEST_PRIVATE_BUS
  std::optional<tolvane::test::PrivateSessionBus> bus;
  if (!GTEST_FLAG_GET(list_tests)) bus.emplace();
#endif
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
