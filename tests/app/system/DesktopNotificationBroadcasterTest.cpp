/*
 * Runs the notification broadcaster against a fake server on the session bus and checks what
 * arrives there, what is logged and what comes back from a click. Both ends share this thread, so
 * a test posts, then spins the event loop until the server has recorded the call or a time limit
 * passes. The server's recorded calls and its query count are the state the tests inspect. Its bus
 * name must be free again after each test, because the next server claims the same one and one
 * test needs it unowned.
 */
#include "app/system/DesktopNotificationBroadcaster.h"

#include "support/RecordingLogger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// Serves both as the bus name to claim and as the interface name of the calls and signals.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification server on the suite's private bus, on a connection of its own, recording every
// call. It lists `capabilities`, and answers Notify with increasing ids, or never (`silent`).
class FakeNotificationServer final : public QDBusVirtualObject {
 public:
  // Qt delivers calls to a name owned by the same connection locally; the separate connection
  // sends them through the bus daemon instead.
  explicit FakeNotificationServer(QStringList capabilities, bool silent = false)
      : capabilities_(std::move(capabilities)),
        silent_(silent),
        connection_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("fake-notifications"))) {}
  // Gives the object and the name back before the connection is dropped, so a later test can
  // register them again.
  ~FakeNotificationServer() override {
    connection_.unregisterObject(kPath);
    connection_.unregisterService(kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
  }

  // False when the bus is unreachable or the name is already owned; call it before anything is
  // posted.
  bool start() {
    return connection_.isConnected() && connection_.registerService(kService) &&
           connection_.registerVirtualObject(kPath, this);
  }

  QString introspect(const QString&) const override { return {}; }
  // Returning false makes Qt answer the caller with an error, so true also has to be returned
  // where no reply is sent.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kService) return false;
    if (message.member() == QStringLiteral("GetCapabilities")) {
      ++capabilityQueries;
      connection.send(message.createReply(QVariant(capabilities_)));
      return true;
    }
    if (message.member() != QStringLiteral("Notify")) return false;
    notifications.push_back(message.arguments());
    if (silent_) {
      // Keep the caller waiting for good.
      message.setDelayedReply(true);
      return true;
    }
    // The call is already stored, so the first id is 101 and the second 102. The cast keeps the
    // reply a 32-bit unsigned D-Bus value; the bare sum would travel as a 64-bit one.
    connection.send(message.createReply(QVariant::fromValue(uint(100 + notifications.size()))));
    return true;
  }

  // Takes whatever id it is given, so a test can also signal a click on a notification that was
  // never issued here.
  void invokeAction(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection_.send(signal);
  }

  std::vector<QVariantList> notifications;
  int capabilityQueries = 0;

 private:
  static QString busAddress() { return QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")); }
  QStringList capabilities_;
  bool silent_;
  QDBusConnection connection_;
};

// Blocking instead of spinning would stall the fake server as well, since its handler runs on this
// thread. The condition is checked once more at the end, so a change in the last round still
// counts.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// The condition never holds, so the whole span passes; useful for showing that nothing more
// happens.
void spinFor(std::chrono::milliseconds span) { spinUntil([] { return false; }, span); }

TEST(DesktopNotificationBroadcasterTest, SendsTheSummaryBodyActionsAndHints) {
  FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
  ASSERT_TRUE(server.start());
  DesktopNotificationBroadcaster broadcaster;
  postMountFailure(broadcaster, "<b>x</b>&", "Auto-mount on launch failed. See app for details.");
  broadcaster.post("Second", "two");
  // post() has returned, but the loop has not run yet, so the server cannot have seen a call.
  EXPECT_TRUE(server.notifications.empty());
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 2; }));
  // The second post was made before an answer to the first one's query could be handled, so both
  // must share that query.
  EXPECT_EQ(server.capabilityQueries, 1);

  const QVariantList& first = server.notifications[0];
  // Checked by position: 1 is the id to replace, with 0 for a new notification, 5 the actions as
  // key and label pairs, 6 the hints, and 7 the timeout, where -1 leaves it to the server.
  ASSERT_EQ(first.size(), 8);
  EXPECT_EQ(first[0].toString(), QStringLiteral("Tolvane"));
  EXPECT_EQ(first[1].toUInt(), 0u);
  EXPECT_EQ(first[3].toString(), QStringLiteral("Tolvane mount failed"));
  // The server shows plain text: the name goes as written.
  EXPECT_EQ(first[4].toString(), QStringLiteral("<b>x</b>&: Auto-mount on launch failed. See app for details."));
  EXPECT_EQ(first[5].toStringList(), (QStringList{QStringLiteral("default"), QString()}));
  EXPECT_EQ(first[7].toInt(), -1);
  // The nested map arrives still marshalled, so it needs qdbus_cast; a plain toMap() would come
  // back empty.
  const QVariantMap hints = qdbus_cast<QVariantMap>(first[6]);
  EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("Tolvane"));
  // The wire type matters here: toUInt() alone would also accept an int, but the urgency hint is a
  // byte.
  EXPECT_EQ(hints.value(QStringLiteral("urgency")).userType(), QMetaType::UChar);
  EXPECT_EQ(hints.value(QStringLiteral("urgency")).toUInt(), 1u);
  const QString identifier = hints.value(QStringLiteral("x-tolvane-identifier")).toString();
  EXPECT_TRUE(identifier.startsWith(QStringLiteral("mount-failed-"))) << identifier.toStdString();
  // Proves the part after the prefix has no lower-case letters: "mount-failed-ab" would become
  // "mount-failed-AB" and differ.
  EXPECT_EQ(identifier, identifier.toUpper().replace(QStringLiteral("MOUNT-FAILED-"), QStringLiteral("mount-failed-")));

  const QVariantMap secondHints = qdbus_cast<QVariantMap>(server.notifications[1][6]);
  EXPECT_NE(secondHints.value(QStringLiteral("x-tolvane-identifier")).toString(), identifier);
  EXPECT_EQ(server.notifications[1][3].toString(), QStringLiteral("Second"));
}

TEST(DesktopNotificationBroadcasterTest, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("body-markup")});
  ASSERT_TRUE(server.start());
  DesktopNotificationBroadcaster broadcaster;
  broadcaster.post("<i>Title</i>", "<b>x</b>&");
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 1; }));
  // The summary stays raw even for this server; escaping applies to the body.
  EXPECT_EQ(server.notifications[0][3].toString(), QStringLiteral("<i>Title</i>"));
  EXPECT_EQ(server.notifications[0][4].toString(), QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;"));
  // Asked once.
  broadcaster.post("Again", "a&b");
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 2; }));
  EXPECT_EQ(server.notifications[1][4].toString(), QStringLiteral("a&amp;b"));
  EXPECT_EQ(server.capabilityQueries, 1);
}

TEST(DesktopNotificationBroadcasterTest, WithoutAServerNothingIsRaisedAndTheFailureIsLoggedAtDebugLevel) {
  // Holds only if no earlier server still owns the name; otherwise the post would succeed and log
  // no failure.
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
  auto logger = std::make_shared<RecordingLogger>();
  // The failure arrives later through the event loop, so the spinning has to happen while the
  // recording logger is still swapped in.
  Log::withSwappedSharedLog(logger, [&] {
    DesktopNotificationBroadcaster broadcaster;
    EXPECT_NO_THROW(broadcaster.post("Tolvane mount failed", "Work: failed"));
    ASSERT_TRUE(spinUntil([&] {
      for (const auto& line : logger->lines()) {
        if (line.message.find("not shown") != std::string::npos) return true;
      }
      return false;
    }));
  });
  for (const auto& line : logger->lines()) EXPECT_EQ(line.severity, LogSeverity::debug) << line.message;
}

TEST(DesktopNotificationBroadcasterTest, AServerThatNeverAnswersDoesNotHoldTheCaller) {
  // Capabilities are still answered; it is Notify that stays without a reply.
  FakeNotificationServer server({QStringLiteral("body")}, /*silent=*/true);
  ASSERT_TRUE(server.start());
  DesktopNotificationBroadcaster broadcaster;
  broadcaster.post("One", "1");
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 1; }));
  // The first call is still unanswered; the caller goes on and the next one goes out too.
  broadcaster.post("Two", "2");
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 2; }));
  EXPECT_EQ(server.notifications[1][3].toString(), QStringLiteral("Two"));
}

TEST(DesktopNotificationBroadcasterTest, AClickOnOurNotificationCallsTheHookOnce) {
  FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("actions")});
  ASSERT_TRUE(server.start());
  DesktopNotificationBroadcaster broadcaster;
  std::vector<std::pair<std::string, std::string>> responses;
  broadcaster.setResponseHook(
      [&](const std::string& identifier, const std::string& action) { responses.emplace_back(identifier, action); });
  broadcaster.post("Tolvane mount failed", "Work: failed");
  ASSERT_TRUE(spinUntil([&] { return server.notifications.size() == 1; }));
  // The hook is expected to report this identifier, not the numeric id the server uses in its
  // signal.
  const QString identifier =
      qdbus_cast<QVariantMap>(server.notifications[0][6]).value(QStringLiteral("x-tolvane-identifier")).toString();
  // Let the reply with the server's id (101) come back.
  spinFor(100ms);

  // The foreign id goes first, so if it reached the hook it would show up as an extra response.
  server.invokeAction(999, QStringLiteral("default"));  // somebody else's
  server.invokeAction(101, QStringLiteral("default"));
  server.invokeAction(101, QStringLiteral("default"));
  ASSERT_TRUE(spinUntil([&] { return !responses.empty(); }));
  // The wait above ends at the first response; this extra time lets a wrongly accepted second
  // click arrive before the count is checked.
  spinFor(200ms);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].first, identifier.toStdString());
  EXPECT_EQ(responses[0].second, "default");
}

}  // namespace
}  // namespace tolvane::app
