/*
 * Drives a QuitGate in front of a real AppDelegate, with a fake shell and a fake quit flow, and
 * checks when the app would exit and with which code. A request enters at the gate; if the mounted
 * volume still needs saving, the flow starts and a timer later hands its answer to
 * replyToTermination. Flow starts and terminations land in events_ and exit codes in exits_, and
 * the recorded exit also leaves loop_, so a test waits for a deferred quit by running that loop.
 * wire() has to come before the first request, because it gives the delegate its flow.
 */
#include "app/state/AppDelegate.h"
#include "app/support/AppDoubles.h"
#include "app/system/QtExecutor.h"
#include "app/system/QuitGate.h"
#include "app/system/TerminationSignals.h"
#include "usecases/VolumeRuntimeStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

Volume syncedVolume() {
  return Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/tmp/quit-gate-volume", std::string("Work"));
}

// The delegate with one volume whose saving is on, the gate in front of it, and a stand-in for the
// quit flow that records what it was given. The final exit is recorded instead of ending the suite.
class QuitGateTest : public ::testing::Test {
 protected:
  QuitGateTest() {
    // An exit made inside requestTermination comes before loop_ runs, and exec() would not
    // remember it. Such a test reads exits_ directly instead of calling runUntilExit.
    gate_.exitApplication = [this](int code) {
      exits_.push_back(code);
      loop_.exit(code);
    };
    QObject::connect(&gate_, &QuitGate::terminating, [this] { events_.push_back("terminating"); });
    shell_.mainWindowVisible = [] { return true; };
    shell_.onRequestTerminate = [this] { gate_.requestTermination(QuitGate::Road::mainWindowClosed); };
    delegate_.attachShell(shell_);
  }

  void wire(bool mounted) {
    if (mounted)
      runtime_->update(volume_.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::mounted(); });
    // Worked out afresh from the runtime store on each call, so a changed mount state counts for
    // the next request.
    quitFlow_->needingSave = [this] {
      Volumes result;
      if (runtime_->runtime(volume_.id()).mountState == MountState::mounted()) result.push_back(volume_);
      return result;
    };
    quitFlow_->onStart = [this](Volumes volumes) {
      events_.push_back("quit flow " + std::to_string(volumes.size()));
      if (flowAnswer_) {
        // Copied when the flow starts, so a test can set flowAnswer_ for its next request without
        // changing a reply already on its way.
        const bool answer = *flowAnswer_;
        // The reply comes from the event loop 20 ms later, so requestTermination has already
        // returned "later" by then.
        QTimer::singleShot(20, &gate_, [this, answer] { gate_.replyToTermination(answer); });
      }
    };
    delegate_.adoptQuitFlow(quitFlow_);
  }

  // Runs the event loop until the gate exits or `limit` passes; the exit code, none on time-out.
  std::optional<int> runUntilExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    bool timedOut = false;
    QTimer::singleShot(limit, &loop_, [&] {
      timedOut = true;
      loop_.exit(-1);
    });
    const int code = loop_.exec();
    // The flag marks a time-out, not the -1, so an exit code of -1 would still be reported as a
    // code.
    return timedOut ? std::nullopt : std::optional<int>(code);
  }

  // Declaration order matters: delegate_ is built from executor_ and gate_ from delegate_, and
  // destruction runs the other way round.
  QtExecutor executor_;
  test::FakeDelegateShell shell_;
  std::shared_ptr<test::FakeQuitFlow> quitFlow_ = std::make_shared<test::FakeQuitFlow>();
  AppDelegate delegate_{executor_, LaunchMode::production};
  QuitGate gate_{delegate_};
  QEventLoop loop_;
  Volume volume_ = syncedVolume();
  std::shared_ptr<VolumeRuntimeStore> runtime_ = std::make_shared<VolumeRuntimeStore>();
  // While this is empty a started flow never answers, and the gate stays waiting.
  std::optional<bool> flowAnswer_;
  std::vector<std::string> events_;
  std::vector<int> exits_;
};

TEST_F(QuitGateTest, NothingToSaveEndsAtOnceWithCodeZero) {
  wire(false);
  // The exit happens within this call, so the results are checked without running the event loop.
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::quitAction), TerminateReply::now);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  EXPECT_EQ(events_, (std::vector<std::string>{"terminating"}));
  EXPECT_TRUE(gate_.isTerminating());
  // Once the exit is under way every further road is answered "later" and ends nothing twice.
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::signal), TerminateReply::later);
  gate_.replyToTermination(true);
  EXPECT_EQ(exits_.size(), 1u);
}

TEST_F(QuitGateTest, ADeferredQuitEndsWhenTheFlowAnswersYes) {
  wire(true);
  flowAnswer_ = true;
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::quitAction), TerminateReply::later);
  EXPECT_TRUE(gate_.isWaitingForQuitFlow());
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(runUntilExit(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"quit flow 1", "terminating"}));
}

TEST_F(QuitGateTest, StayingKeepsTheAppRunningAndTheNextRequestStartsAnotherFlow) {
  wire(true);
  flowAnswer_ = false;
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::mainWindowClosed), TerminateReply::later);
  // The second request joins the flow already waiting: events_ shows a single "quit flow 1" for
  // both.
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::quitAction), TerminateReply::later);
  // 300 ms is well past the 20 ms reply, so the "no" has been handled when the loop gives up.
  EXPECT_EQ(runUntilExit(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(exits_.empty());
  EXPECT_FALSE(delegate_.isQuitting());
  EXPECT_FALSE(gate_.isWaitingForQuitFlow());
  EXPECT_EQ(events_, (std::vector<std::string>{"quit flow 1"}));

  flowAnswer_ = true;
  EXPECT_EQ(gate_.requestTermination(QuitGate::Road::quitAction), TerminateReply::later);
  EXPECT_EQ(runUntilExit(), 0);
}

TEST_F(QuitGateTest, SigtermRunsTheQuitFlowAndThenExitsZero) {
  // Has to exist before the first raise(); under the default action each of these signals would
  // end the suite.
  TerminationSignals terminationSignals;
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    events_.clear();
    exits_.clear();
    // Each road ends the same way; a fresh gate stands in for a fresh process.
    QuitGate gate(delegate_);
    gate.exitApplication = [this](int code) {
      exits_.push_back(code);
      loop_.exit(code);
    };
    QObject::connect(&terminationSignals, &TerminationSignals::received, &gate,
                     [&gate](int) { gate.requestTermination(QuitGate::Road::signal); });
    wire(true);
    // Replaces the callback set by wire(), which answers gate_, so that the reply reaches this
    // round's gate. Only gate_ records "terminating", which is why events_ holds just the flow
    // here.
    quitFlow_->onStart = [this, &gate](Volumes volumes) {
      events_.push_back("quit flow " + std::to_string(volumes.size()));
      QTimer::singleShot(20, &gate, [&gate] { gate.replyToTermination(true); });
    };
    // The process survives the signal: its handler only hands it to the event loop.
    ASSERT_EQ(::raise(signalNumber), 0);
    EXPECT_EQ(runUntilExit(), 0);
    EXPECT_EQ(events_, (std::vector<std::string>{"quit flow 1"}));
    EXPECT_EQ(exits_, (std::vector<int>{0}));
    QObject::disconnect(&terminationSignals, nullptr, &gate, nullptr);
    // The delegate is shared by all three rounds, so its quitting state is cleared before the next
    // gate asks it.
    delegate_.setQuitting(false);
  }
}

TEST(QuitGateLogoutTest, TheLogoutIsCancelledOnlyWhileTheQuitWaitsAndTheSessionLetsTheAppAsk) {
  // All four input pairs are covered, and only a "later" reply with permission to ask gives true.
  EXPECT_TRUE(QuitGate::cancelsLogout(TerminateReply::later, true));
  EXPECT_FALSE(QuitGate::cancelsLogout(TerminateReply::later, false));
  EXPECT_FALSE(QuitGate::cancelsLogout(TerminateReply::now, true));
  EXPECT_FALSE(QuitGate::cancelsLogout(TerminateReply::now, false));
}

}  // namespace
}  // namespace tolvane::app
