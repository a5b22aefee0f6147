// The shutdown lock against a stand-in logind on the suite's private bus, which stands in for the
// system bus here (DBUS_SYSTEM_BUS_ADDRESS).
#include "app/system/LogindInhibitor.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace tolvane::app {

namespace {

const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

// org.freedesktop.login1.Manager's Inhibit on a connection of its own: hands out the write end of a
// pipe and keeps the read end, which reads end-of-file once every copy of the lock has been closed.
class FakeLogind final : public QDBusVirtualObject {
 public:
  struct Call {
    std::string what, who, why, mode;
  };

  explicit FakeLogind(QDBusConnection connection) : connection_(std::move(connection)) {}
  ~FakeLogind() override {
    for (const int fd : readEnds_) ::close(fd);
  }

  bool refuseBlock = false;
  std::vector<Call> calls;

  // Locks handed out and not yet closed by the app.
  [[nodiscard]] int openLocks() const {
    int open = 0;
    for (const int fd : readEnds_) {
      pollfd entry{fd, POLLIN, 0};
      const bool closed = ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLIN)) != 0;
      if (!closed) ++open;
    }
    return open;
  }

  void prepareForShutdown(bool starting) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kManager, QStringLiteral("PrepareForShutdown"));
    signal << starting;
    connection_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kManager || message.member() != QStringLiteral("Inhibit")) return false;
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 4) return false;
    const std::string mode = arguments[3].toString().toStdString();
    calls.push_back({arguments[0].toString().toStdString(), arguments[1].toString().toStdString(),
                     arguments[2].toString().toStdString(), mode});
    if (refuseBlock && mode == "block") {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                               QStringLiteral("Access denied to block shutdown")));
      return true;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnds_.push_back(fds[0]);
    // The descriptor object keeps a copy for the reply; ours goes now.
    const QDBusUnixFileDescriptor lock(fds[1]);
    ::close(fds[1]);
    connection.send(message.createReply(QVariant::fromValue(lock)));
    return true;
  }

 private:
  QDBusConnection connection_;
  std::vector<int> readEnds_;
};

QDBusConnection fakeLogindConnection() {
  return QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                       QStringLiteral("fake-logind"));
}

class LogindInhibitorTest : public ::testing::Test {
 protected:
  LogindInhibitorTest() {
    // The system bus of this process is the suite's private bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
  }
  void startLogind() {
    logind_ = std::make_unique<FakeLogind>(connection_);
    ASSERT_TRUE(connection_.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(connection_.registerVirtualObject(kPath, logind_.get()));
  }
  ~LogindInhibitorTest() override {
    if (logind_) {
      connection_.unregisterObject(kPath);
      connection_.unregisterService(QStringLiteral("org.freedesktop.login1"));
    }
  }

  QDBusConnection connection_ = fakeLogindConnection();
  std::unique_ptr<FakeLogind> logind_;
};

TEST_F(LogindInhibitorTest, OneBlockLockWhileVolumesNeedSavingClosedWhenNoneDo) {
  startLogind();
  LogindInhibitor inhibitor;
  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::block; }, 5000));
  ASSERT_EQ(logind_->calls.size(), 1u);
  const FakeLogind::Call& call = logind_->calls.front();
  EXPECT_EQ(call.what, "shutdown");
  EXPECT_EQ(call.who, "Tolvane");
  EXPECT_EQ(call.why, "Saving RAM volumes");
  EXPECT_EQ(call.mode, "block");
  EXPECT_EQ(logind_->openLocks(), 1);

  inhibitor.disable();  // still one lock
  QTest::qWait(50);
  EXPECT_EQ(logind_->calls.size(), 1u);

  inhibitor.enable();
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
  EXPECT_EQ(logind_->openLocks(), 0);

  // Saving is due again: a new lock.
  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::block; }, 5000));
  EXPECT_EQ(logind_->openLocks(), 1);
}

TEST_F(LogindInhibitorTest, AnEnableBeforeLogindAnswersClosesTheLockOnArrival) {
  startLogind();
  LogindInhibitor inhibitor;
  inhibitor.disable();
  inhibitor.enable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return logind_->calls.size() == 1u; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
  EXPECT_EQ(logind_->openLocks(), 0);
}

TEST_F(LogindInhibitorTest, WithoutLogindItDoesNothing) {
  LogindInhibitor inhibitor;
  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inhibitor.available(); }, 5000));
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
  inhibitor.enable();
  inhibitor.disable();
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
}

TEST_F(LogindInhibitorTest, WithoutASystemBusItDoesNothing) {
  LogindInhibitor inhibitor(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tolvane-bus"),
                                                          QStringLiteral("no-system-bus")));
  EXPECT_FALSE(inhibitor.available());
  inhibitor.disable();
  inhibitor.enable();
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
}

// A refused block falls back to delay. When the shutdown then goes ahead, the app gives up the save
// under way and its claim, so the helper's stop save can take the volume, and only then lets the
// shutdown continue.
TEST_F(LogindInhibitorTest, WithADelayLockTheShutdownFreesTheClaimsAndThenClosesTheLock) {
  startLogind();
  logind_->refuseBlock = true;
  test::TempDir data("inhibitor-claims");
  VolumeUnmountClaimStore appClaims(data.path().string(), ClaimRole::app);
  VolumeUnmountClaimStore helperClaims(data.path().string(), ClaimRole::helperJob);
  const Uuid volume = Uuid::random();

  LogindInhibitor inhibitor;
  int hooks = 0;
  int shutdownRequests = 0;
  std::function<void()> release;
  inhibitor.setShutdownHook([&](std::function<void()> released) {
    ++hooks;
    release = std::move(released);
  });
  QObject::connect(&inhibitor, &LogindInhibitor::shutdownStarting, [&] { ++shutdownRequests; });

  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::delay; }, 5000));
  ASSERT_EQ(logind_->calls.size(), 2u);
  EXPECT_EQ(logind_->calls[0].mode, "block");
  EXPECT_EQ(logind_->calls[1].mode, "delay");
  EXPECT_EQ(logind_->openLocks(), 1);

  // The refusal stands: the next time saving is due the app asks for a delay lock at once.
  inhibitor.enable();
  EXPECT_EQ(logind_->openLocks(), 0);
  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::delay; }, 5000));
  ASSERT_EQ(logind_->calls.size(), 3u);
  EXPECT_EQ(logind_->calls[2].mode, "delay");

  // A save of the app's is under way: it holds the volume's claim.
  ASSERT_EQ(appClaims.claim(volume, "unmount"), ClaimOutcome::acquired());
  EXPECT_EQ(helperClaims.state(volume).kind, ClaimState::Case::heldByOther);

  logind_->prepareForShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hooks == 1; }, 5000));
  EXPECT_EQ(shutdownRequests, 1) << "the quit gate hears of the shutdown";
  EXPECT_EQ(logind_->openLocks(), 1) << "held until the app has let go";

  // The quit flow cancels its save; the cancelled save lets go of its claim.
  appClaims.release(volume);
  release();
  EXPECT_EQ(inhibitor.heldLock(), LogindInhibitor::Lock::none);
  EXPECT_EQ(logind_->openLocks(), 0);
  EXPECT_EQ(helperClaims.claim(volume, "unmount"), ClaimOutcome::acquired()) << "the helper's stop save takes it";
  helperClaims.release(volume);

  // Nothing takes a lock again while the shutdown runs, and a repeated announcement changes nothing.
  inhibitor.enable();
  inhibitor.disable();
  logind_->prepareForShutdown(true);
  QTest::qWait(100);
  EXPECT_EQ(logind_->calls.size(), 3u);
  EXPECT_EQ(hooks, 1);
}

TEST_F(LogindInhibitorTest, ACalledOffShutdownTakesTheLockAgainWhileSavingIsDue) {
  startLogind();
  LogindInhibitor inhibitor;
  inhibitor.setShutdownHook([](std::function<void()> released) { released(); });
  inhibitor.disable();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::block; }, 5000));
  logind_->prepareForShutdown(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::none; }, 5000));
  logind_->prepareForShutdown(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.heldLock() == LogindInhibitor::Lock::block; }, 5000));
  EXPECT_EQ(logind_->openLocks(), 1);
}

}  // namespace
}  // namespace tolvane::app
