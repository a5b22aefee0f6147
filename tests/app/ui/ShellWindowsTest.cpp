/*
 * Runs the real delegate, quit gate, window registry, surfacer and close guard together and checks
 * how the main window closes, reopens and takes part in a quit. A close goes through the guard to
 * the shell's terminate callback, which asks the gate, and the gate waits for the quit flow before
 * it exits. The shell, the flow and the exit are recorders, so the tests read counters and exit
 * codes instead of losing the process. Work posted for a later turn needs settle() or a window
 * wait before its effect can be checked. The visibility probe and the feedback address are tested
 * on their own, without that fixture.
 */
#include "app/state/AppDelegate.h"
#include "app/state/WindowSurfacing.h"
#include "app/support/AppDoubles.h"
#include "app/support/Grab.h"
#include "app/system/QtExecutor.h"
#include "app/system/QuitGate.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowCloseGuard.h"
#include "app/ui/WindowRegistry.h"
#include "app/ui/WindowSurfacer.h"
#include "app/ui/WindowVisibilityProbe.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

// The deferred deletes are sent explicitly because processEvents() called outside a running event
// loop does not deliver them; without that step a window closed with deleteLater() would still
// exist afterwards.
void settle() {
  // Deleted windows go, posted jobs run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Hidden and minimised main windows count too, but a closed one that still waits for its deletion
// does not, so the result does not depend on whether settle() ran first.
int openMainWindows() {
  int count = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(window) != nullptr && !isClosedAwaitingDeletion(*window)) ++count;
  }
  return count;
}

// The app's shell as main() wires it: delegate, quit gate, registry with the main window under its
// close guard, surfacer. One mounted volume with saving on, so a quit waits for the (stand-in) flow.
class ShellWindowsTest : public ::testing::Test {
 protected:
  ShellWindowsTest() {
    // As in the app: ending is the quit gate's alone.
    QApplication::setQuitOnLastWindowClosed(false);
    // Recording the code in place of exiting keeps the test process alive and lets a test check
    // both that the exit came and how often.
    gate_.exitApplication = [this](int code) { exits_.push_back(code); };
    shell_.menuBarMode = [this] { return menuBarMode_; };
    shell_.mainWindowVisible = [] { return hasVisibleMainWindow(); };
    // Counts the request and then passes it to the real gate, so a refused close goes on to the
    // quit flow as it would in the app.
    shell_.onRequestTerminate = [this] {
      ++terminateRequests_;
      gate_.requestTermination(QuitGate::Road::mainWindowClosed);
    };
    shell_.onOpenMainWindowForQuit = [this] {
      surfacer_.openMainWindowForQuit();
      return true;
    };
    delegate_.attachShell(shell_);
    quitFlow_->needingSave = [this] { return Volumes{volume_}; };
    quitFlow_->onStart = [this](Volumes) { ++flows_; };
    delegate_.adoptQuitFlow(quitFlow_);
    registry_.registerWindow(WindowRegistry::kMainWindowId, [this] {
      // The registry runs this factory when it has to make the main window, so reopening after a
      // close gives a new object with its own guard.
      auto* window = new MainWindow;
      guard_.install(*window);
      guard_.install(*window);  // a second install changes nothing
      return window;
    });
  }
  // The order matters: the reply comes first because the guard would otherwise refuse closing in
  // window mode. The window is then deleted while the guard, gate and delegate still exist, and
  // settle() runs leftover posted jobs before those members go. The last line restores a setting
  // shared by the whole process.
  ~ShellWindowsTest() override {
    gate_.replyToTermination(true);  // lets every window close
    delete registry_.window(WindowRegistry::kMainWindowId);
    settle();
    QApplication::setQuitOnLastWindowClosed(true);
  }

  QWidget* openShown() {
    QWidget* window = registry_.open(WindowRegistry::kMainWindowId);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }

  // Later members are built from earlier ones, such as the gate from the delegate and the guard
  // from both, so this order must be kept for construction and for the reverse destruction.
  QtExecutor executor_;
  test::FakeDelegateShell shell_;
  std::shared_ptr<test::FakeQuitFlow> quitFlow_ = std::make_shared<test::FakeQuitFlow>();
  AppDelegate delegate_{executor_, LaunchMode::production};
  QuitGate gate_{delegate_};
  WindowRegistry registry_;
  int raised_ = 0;
  ActivationPolicyState policy_{[this] { ++raised_; }};
  WindowSurfacer surfacer_{registry_, executor_, policy_};
  MainWindowCloseGuard guard_{delegate_, gate_};
  Volume volume_{Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/tmp/shell-volume", std::string("Work")};
  bool menuBarMode_ = false;
  int terminateRequests_ = 0;
  int flows_ = 0;
  std::vector<int> exits_;
};

TEST_F(ShellWindowsTest, InWindowModeClosingIsRefusedAndRequestsTerminationOncePerClose) {
  QWidget* window = openShown();
  // close() returns false when the window refuses the close event. The request is counted within
  // that call, while the flow is checked after the posted jobs have run.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(terminateRequests_, 1);
  settle();
  EXPECT_EQ(flows_, 1) << "the window was visible: the quit flow starts";
  EXPECT_TRUE(gate_.isWaitingForQuitFlow());

  // Closing again while the flow runs asks again, and the gate keeps waiting.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(terminateRequests_, 2);
  settle();
  // Two requests have been made by now, but still one flow: the second request joins the wait
  // instead of starting another save.
  EXPECT_EQ(flows_, 1);
  EXPECT_TRUE(exits_.empty());

  // The flow is done: the final exit, which the guard does not hold up.
  gate_.replyToTermination(true);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  EXPECT_TRUE(window->close());
}

TEST_F(ShellWindowsTest, InMenuBarModeTheWindowClosesAndReopensFreshAndActive) {
  menuBarMode_ = true;
  // A QPointer becomes null when its object is destroyed, so the deletion can be checked without
  // touching a dangling pointer.
  QPointer<QWidget> first = openShown();
  // Marks the old window. A new one could get the same address, so the title tells them apart
  // where comparing pointers could not.
  first->setWindowTitle(QStringLiteral("changed"));
  EXPECT_TRUE(first->close());
  EXPECT_EQ(terminateRequests_, 0);
  settle();
  EXPECT_TRUE(first.isNull()) << "deleted on close";
  EXPECT_EQ(findMainWindow(), nullptr);

  surfacer_.openMainWindow();
  QWidget* reopened = registry_.window(WindowRegistry::kMainWindowId);
  ASSERT_NE(reopened, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(reopened));
  EXPECT_EQ(reopened->windowTitle(), QStringLiteral("Tolvane")) << "a fresh window";
  EXPECT_EQ(findMainWindow(), reopened);
  EXPECT_TRUE(hasVisibleMainWindow());
  test::grabToScreenshot(*reopened, QStringLiteral("shell"), QStringLiteral("main-window-reopened"));
}

TEST_F(ShellWindowsTest, AMinimisedMainWindowComesBackNormalWithoutASecondWindow) {
  QWidget* window = openShown();
  window->showMinimized();
  QCoreApplication::processEvents();
  ASSERT_TRUE(window->isMinimized());
  EXPECT_FALSE(hasVisibleMainWindow());

  surfacer_.openMainWindow();
  EXPECT_TRUE(window->isMinimized()) << "the second half runs on the next turn";
  settle();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(openMainWindows(), 1);
}

TEST_F(ShellWindowsTest, AQuitWithTheWindowClosedOpensItRegularFirstAndThenStartsTheFlow) {
  menuBarMode_ = true;
  policy_.update(true, false);
  // Starting from accessory is a precondition; without it the later check for regular would pass
  // even if the quit changed nothing.
  ASSERT_EQ(policy_.current(), ActivationPolicy::accessory);

  // The policy has changed and the window exists by the time this call returns. The wait for
  // activation below runs the event loop, which also lets the flow start.
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::signal), TerminateReply::later);
  EXPECT_EQ(policy_.current(), ActivationPolicy::regular);
  QWidget* window = registry_.window(WindowRegistry::kMainWindowId);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(flows_, 1);
  EXPECT_EQ(openMainWindows(), 1);
}

TEST_F(ShellWindowsTest, FindMainWindowSkipsPanelsRaisedWindowsAndPlainWindows) {
  QWidget tool(nullptr, Qt::Tool);
  tool.show();
  QMainWindow raised(nullptr, Qt::WindowStaysOnTopHint);
  raised.show();
  QWidget plain;  // the About window's kind: cannot become the main window
  plain.show();
  // Each visible window fails for a different reason: one is a tool window, one stays on top, and
  // one is not a QMainWindow.
  EXPECT_EQ(findMainWindow(), nullptr);
  QWidget* main = registry_.open(WindowRegistry::kMainWindowId);
  EXPECT_EQ(findMainWindow(), main);
}

TEST(WindowVisibilityProbeTest, ReportsOneTurnAfterAttachingEveryChangeAndFalseAtOnceOnClose) {
  auto window = std::make_unique<QWidget>();
  // The unique_ptr owns the window, so closing must not delete it as well; the test shows it again
  // after the close.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->resize(200, 100);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  std::vector<bool> reports;
  WindowVisibilityProbe probe;
  probe.attach(*window);
  probe.onChange = [&reports](bool visible) { reports.push_back(visible); };  // set after attaching
  EXPECT_TRUE(reports.empty()) << "not during the attach itself";
  QCoreApplication::processEvents();
  // The checks look at the last report, not at the number of reports, because one change of state
  // may reach the probe through several window events.
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back());

  window->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(reports.back());
  window->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QCoreApplication::processEvents();
  EXPECT_TRUE(reports.back());

  reports.clear();
  // No events are processed between the close and the check, so a report that was merely posted
  // would fail here.
  window->close();
  ASSERT_FALSE(reports.empty()) << "reported within the close";
  EXPECT_FALSE(reports.back());

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QCoreApplication::processEvents();
  EXPECT_TRUE(reports.back());
  reports.clear();
  // The probe outlives the window in this step and has to report false from the destruction
  // itself.
  window.reset();
  ASSERT_FALSE(reports.empty()) << "the window went away";
  EXPECT_FALSE(reports.back()) << ::testing::PrintToString(reports);
}

TEST(WindowVisibilityProbeTest, DetachingReportsFalseAtOnceAndAMissedFirstReportIsCoveredByTheDeferredOne) {
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  std::vector<bool> reports;
  WindowVisibilityProbe probe;
  probe.attach(window);
  probe.onChange = [&reports](bool visible) { reports.push_back(visible); };
  QCoreApplication::processEvents();
  // The exact list matters here: one deferred true after attaching, then one false from detach(),
  // and nothing from the later hide().
  EXPECT_EQ(reports, (std::vector<bool>{true}));
  probe.detach();
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  window.hide();
  EXPECT_EQ(reports.size(), 2u) << "no longer watching";
}

TEST(FeedbackPageTest, TheIdentifierIsTheOnlyQueryItem) {
  struct Case {
    QString address;
    QString id;
    std::optional<QString> expected;
  };
  // Without an identifier the address passes unchanged, its own query included. With one, the
  // query is replaced: "?ref=app&x=1" becomes "?distinct_id=abc-123". An identifier such as "a&b=c
  // d" is percent-encoded, so it cannot split into further items, and an empty or malformed
  // address gives no URL.
  const std::vector<Case> cases = {
      {"https://survey.example/f", "", QString("https://survey.example/f")},
      {"https://survey.example/f?ref=app", "", QString("https://survey.example/f?ref=app")},
      {"https://survey.example/f", "abc-123", QString("https://survey.example/f?distinct_id=abc-123")},
      {"https://survey.example/f?ref=app&x=1", "abc-123", QString("https://survey.example/f?distinct_id=abc-123")},
      {"https://survey.example/f", "a&b=c d", QString("https://survey.example/f?distinct_id=a%26b%3Dc%20d")},
      {"", "abc", std::nullopt},
      {"http://exa mple.com/%zz", "abc", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.address.toStdString() + " / " + test.id.toStdString());
    const std::optional<QUrl> url = feedbackPageUrl(test.address, test.id);
    // Has to be an ASSERT: the expected value is dereferenced below whenever a URL came back.
    ASSERT_EQ(url.has_value(), test.expected.has_value());
    if (url) {
      // QUrl's default string form decodes some characters for display, so the fully encoded form
      // is needed to see the escapes.
      EXPECT_EQ(url->toString(QUrl::FullyEncoded), *test.expected);
    }
  }
}

}  // namespace
}  // namespace tolvane::app
