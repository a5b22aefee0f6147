/*
 * Starts a forking dbus-daemon, reads its address and pid from its output and exports the address;
 * the destructor signals that pid.
 */
#include "app/support/PrivateSessionBus.h"

#include "support/ProcessRun.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tolvane::test {

PrivateSessionBus::PrivateSessionBus() {
  std::map<std::string, std::string> environment;
  if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
  const ProcessOutput output =
      runProcess({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, environment);
  std::istringstream lines(output.out);
  std::string pid;
  // Both lines must arrive, address first, or this throws before the environment changes.
  if (output.status != 0 || !std::getline(lines, address_) || !std::getline(lines, pid) || address_.empty()) {
    throw std::runtime_error("dbus-daemon did not start: " + output.err);
  }
  pid_ = static_cast<pid_t>(std::stol(pid));
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  // With --fork the daemon is no direct child, so there is nothing to wait for.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace tolvane::test
