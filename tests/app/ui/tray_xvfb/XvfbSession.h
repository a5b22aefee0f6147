#pragma once

// The X session the suite's main() starts: a virtual X server (Xvfb) with a tray host (trayer) on
// it, shared by the suite's files. Without either program the tests skip and say why.
#include "app/support/ProductionApp.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace tolvane::test {

// The display the session runs on; empty when there is none.
[[nodiscard]] const std::string& xvfbDisplay();
// Why there is no display.
[[nodiscard]] const std::string& xvfbSkipReason();
// Ends the tray host, as a panel that crashes or is closed does.
void stopTrayHost();

// The icon window Qt embeds into the tray on X11.
[[nodiscard]] QWidget* trayIconWindow();

}  // namespace tolvane::test

namespace tolvane::app {

// The production app (the real helper, as root) in the session's X server.
class XvfbProductionTest : public ProductionAppFixture {
 protected:
  void SetUp() override {
    if (test::xvfbDisplay().empty()) GTEST_SKIP() << test::xvfbSkipReason();
    ProductionAppFixture::SetUp();
  }
};

}  // namespace tolvane::app
