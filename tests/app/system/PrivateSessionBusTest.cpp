#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tolvane::app {
namespace {

// The suite runs with the DBUS option of tolvane_ui_test: its main started a bus of its own.
TEST(PrivateSessionBusTest, TheSessionBusIsThePrivateOne) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address).rfind("unix:", 0), 0u) << address;

  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
  // Nobody else is on it: a well-known name is free, and we are the only client besides the bus.
  const QString name = QStringLiteral("com.marbleth.tolvane.appbase.test");
  ASSERT_TRUE(bus.registerService(name));
  EXPECT_TRUE(bus.interface()->isServiceRegistered(name).value());
  const QStringList names = bus.interface()->registeredServiceNames().value();
  for (const QString& registered : names) {
    EXPECT_TRUE(registered.startsWith(QLatin1Char(':')) || registered == name || registered == QStringLiteral("org.freedesktop.DBus"))
        << registered.toStdString();
  }
  EXPECT_TRUE(bus.unregisterService(name));
}

}  // namespace
}  // namespace tolvane::app
