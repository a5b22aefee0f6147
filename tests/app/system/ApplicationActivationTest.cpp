#include "app/system/ApplicationActivation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Offscreen, the application becomes active once one of its windows has the focus; it does not
// turn inactive again when the window goes, so later changes are announced by hand.
TEST(ApplicationActivationTest, CallsBackEachTimeTheApplicationBecomesActive) {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  int activations = 0;
  applicationActivation()([&] { ++activations; });
  QWindow window;
  window.resize(40, 40);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(spinUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  ASSERT_TRUE(spinUntil([&] { return activations == 1; }));

  Q_EMIT application->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT application->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(activations, 1);
  Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(activations, 2);
}

}  // namespace
}  // namespace tolvane::app
