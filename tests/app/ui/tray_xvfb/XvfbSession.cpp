// main() of the suite: Xvfb picks a free display, trayer hosts the system tray on it, and the
// tests run on that display through Qt's X11 platform (offscreen when there is none).
#include "app/ui/tray_xvfb/XvfbSession.h"

#include "app/support/VirtualDisplay.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string gDisplay;
std::string gSkipReason;
std::vector<pid_t> gChildren;
std::unique_ptr<tolvane::test::VirtualDisplay> gServer;

void startDisplayWithTray() {
  const auto trayer = tolvane::test::findProgram("trayer");
  if (!trayer) {
    gSkipReason = "trayer is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  gServer = std::make_unique<tolvane::test::VirtualDisplay>();
  if (gServer->display().empty()) {
    gSkipReason = gServer->why();
    return;
  }
  gDisplay = gServer->display();
  ::setenv("DISPLAY", gDisplay.c_str(), 1);
  gChildren.push_back(
      tolvane::test::spawnQuietChild({*trayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "28", "--SetDockType", "true", "--transparent", "false"}));
}

void stopChildren() {
  for (const pid_t pid : gChildren) ::kill(pid, SIGTERM);
  for (const pid_t pid : gChildren) ::waitpid(pid, nullptr, 0);
  gChildren.clear();
  gServer.reset();
}

}  // namespace

namespace tolvane::test {

const std::string& xvfbDisplay() { return gDisplay; }
const std::string& xvfbSkipReason() { return gSkipReason; }

void stopTrayHost() {
  for (const pid_t pid : gChildren) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  gChildren.clear();
}

QWidget* trayIconWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) return widget;
  }
  return nullptr;
}

}  // namespace tolvane::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) startDisplayWithTray();
  if (gDisplay.empty()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    // No StatusNotifier host either: the icon goes to the X11 tray trayer holds.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-tray-test");
  }
  int result = 0;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  stopChildren();
  return result;
}
