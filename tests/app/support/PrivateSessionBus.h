#pragma once

#include <string>
#include <sys/types.h>

namespace tolvane::test {

// A D-Bus session bus of the test process's own (dbus-daemon --session), so tests never reach the
// desktop's bus. It sets DBUS_SESSION_BUS_ADDRESS, so it must exist before the first
// QDBusConnection; the daemon is killed when this goes away.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace tolvane::test
