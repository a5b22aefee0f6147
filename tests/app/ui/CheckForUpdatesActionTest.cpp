/*
 * Runs the update check from menu action to result box, with a real window and event loop but a
 * feed that is only a function returning fixed items or throwing. Tests with a feed wrap such a
 * function in a controller, give it to the action with the shared executor and opener, trigger the
 * action, then pump events until the box is visible. The box's texts and buttons and the addresses
 * held by the opener are what gets checked. Without a feed, the absence of a box is the result.
 */
#include "app/system/QtExecutor.h"
#include "app/ui/CheckForUpdatesAction.h"

#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// The condition is evaluated once more after the loop, so one that turns true right at the
// deadline still counts; false means the time ran out. Events must be pumped here because the
// tests have no running event loop, and the short sleep leaves time to other threads.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Actions are locals of the test bodies, so they are gone before the window, opener and executor
// they were given are destroyed.
struct CheckForUpdatesActionTest : ::testing::Test {
  CheckForUpdatesActionTest() {
    window.resize(480, 320);
    window.show();
  }
  // The installed version is fixed at 0.1.0, which is what makes an item with 0.2.0 an update.
  std::shared_ptr<UpdaterController> controller(UpdaterController::FeedReader reader) {
    return UpdaterController::make(
        executor, "https://updates.example/feed.xml", std::move(reader), [] { return false; }, "0.1.0");
  }

  QtExecutor executor;
  test::RecordingUrlOpener opener;
  QWidget window;
};

TEST_F(CheckForUpdatesActionTest, WithoutAFeedTheItemStaysDisabled) {
  CheckForUpdatesAction action(UpdaterController::make(executor, "", {}, {}, "0.1.0"), executor, opener, &window);
  EXPECT_EQ(action.text(), QStringLiteral("Check for Updates\u2026"));
  EXPECT_FALSE(action.isEnabled());
  action.trigger();
  // The condition never holds, so this pumps events for the full 100 ms and gives a box that
  // should not come the time to appear.
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(action.resultBox(), nullptr);
}

TEST_F(CheckForUpdatesActionTest, ANewerVersionOffersItsPage) {
  CheckForUpdatesAction action(controller([](const std::string&) {
                                 return std::vector<AppcastItem>{
                                     {"Tolvane 0.2.0", "0.2.0", std::nullopt, "https://updates.example/0.2.0"}};
                               }),
                               executor, opener, &window);
  ASSERT_TRUE(action.isEnabled());
  action.trigger();
  // Disabled while the check runs.
  EXPECT_FALSE(action.isEnabled());
  // Existence is not enough: the box must also be visible before its button is clicked below.
  ASSERT_TRUE(spinUntil([&] { return action.resultBox() != nullptr && action.resultBox()->isVisible(); }));
  EXPECT_TRUE(action.isEnabled());
  QMessageBox* box = action.resultBox();
  EXPECT_EQ(box->text(), QStringLiteral("A new version of Tolvane is available"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("Tolvane 0.2.0 is available; you have 0.1.0."));
  test::grabToScreenshot(*box, QStringLiteral("check-for-updates"), QStringLiteral("available"));
  auto* open = box->findChild<QPushButton*>(QStringLiteral("update-open-release-page"));
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://updates.example/0.2.0")));
}

TEST_F(CheckForUpdatesActionTest, UpToDateAndFailedChecksSaySo) {
  CheckForUpdatesAction upToDate(controller([](const std::string&) { return std::vector<AppcastItem>{}; }), executor,
                                 opener, &window);
  upToDate.trigger();
  ASSERT_TRUE(spinUntil([&] { return upToDate.resultBox() != nullptr && upToDate.resultBox()->isVisible(); }));
  EXPECT_EQ(upToDate.resultBox()->text(), QStringLiteral("Tolvane is up to date"));
  EXPECT_EQ(upToDate.resultBox()->findChild<QPushButton*>(QStringLiteral("update-open-release-page")), nullptr);
  test::grabToScreenshot(*upToDate.resultBox(), QStringLiteral("check-for-updates"), QStringLiteral("up-to-date"));
  upToDate.resultBox()->close();

  // The exception's message has to come back as the tail of the box's informative text, after a
  // fixed sentence.
  CheckForUpdatesAction failing(controller([](const std::string&) -> std::vector<AppcastItem> {
                                  throw std::runtime_error("the server answered 404");
                                }),
                                executor, opener, &window);
  failing.trigger();
  ASSERT_TRUE(spinUntil([&] { return failing.resultBox() != nullptr && failing.resultBox()->isVisible(); }));
  EXPECT_EQ(failing.resultBox()->text(), QStringLiteral("Update check failed"));
  EXPECT_EQ(failing.resultBox()->informativeText(),
            QStringLiteral("The update information could not be read: the server answered 404"));
  test::grabToScreenshot(*failing.resultBox(), QStringLiteral("check-for-updates"), QStringLiteral("failed"));
  // The opener is shared by both actions, so this covers both outcomes.
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
}  // namespace tolvane::app
