/*
 * Turns a failed helper ping into a diagnosis and a text for the user. observe() gathers facts
 * about the socket and the installation, classify() weighs them against the wording of the
 * failure, and notice() words the resulting kind. classify() itself looks nothing up on the
 * machine, so its result depends on its arguments alone. The match is on message text, so a change
 * in the transport's wording changes the diagnosis.
 */
#include "core/mounting/HelperOutage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "helper_protocol/LiveXPCTransport.h"
#include "helper_protocol/HelperIdentity.h"

namespace tolvane {
namespace {

// Must stay equal to the start of the transport's time-out message; otherwise a time-out is no
// longer recognised as hung.
constexpr std::string_view kTimeoutPrefix = "Helper did not respond within ";

std::string serviceName() { return std::string(HelperIdentity::machServiceName); }

std::string journalHint() { return "see `journalctl -u " + serviceName() + "`"; }

// lstat does not follow a final symbolic link, so a dangling link counts as existing. Any error,
// such as a parent folder that may not be searched, counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string HelperOutage::startCommand() { return "sudo systemctl start " + serviceName(); }

std::string HelperOutage::restartCommand() { return "sudo systemctl restart " + serviceName(); }

HelperOutage HelperOutage::classify(const HelperError& failure, const Facts& facts) {
  const std::string& message = failure.message();
  // rfind with position 0 tests for a prefix without searching the rest of the message.
  if (message.rfind(kTimeoutPrefix, 0) == 0) {
    // "Helper did not respond within 1s. ...": keep the seconds for the user's text.
    const auto start = kTimeoutPrefix.size();
    // For "within 1s." the text between the prefix and the next 's' is "1"; notice() puts the 's'
    // back. With no 's' the detail stays empty.
    const auto end = message.find('s', start);
    return {Kind::hung, facts.socketPath, message.substr(start, end == std::string::npos ? 0 : end - start)};
  }
  if (message == LiveXPCTransport::unavailableMessage()) {
    // The transport says the same for a missing socket, one nobody accepts on and one this user
    // may not reach; the file itself tells them apart.
    if (!facts.socketExists) {
      return {facts.helperInstalled ? Kind::notRunning : Kind::notInstalled, facts.socketPath, {}};
    }
    // Write permission tells the two apart: a socket this user may write to but cannot use has no
    // listener, while one without it is out of reach.
    return {facts.socketWritable ? Kind::refusing : Kind::unreachable, facts.socketPath, {}};
  }
  if (message == LiveXPCTransport::notRespondingMessage()) return {Kind::closedConnection, facts.socketPath, {}};
  // Any other failure with no helper and no socket in sight: nothing to tell about a helper.
  if (!facts.helperInstalled && !facts.socketExists) return {Kind::notInstalled, facts.socketPath, {}};
  std::string detail = message;
  if (!detail.empty() && detail.back() == '.') detail.pop_back();  // the notice adds its own full stop
  return {Kind::otherFailure, facts.socketPath, detail};
}

HelperOutage HelperOutage::observe(const HelperError& failure, const std::string& socketPath) {
  Facts facts;
  facts.socketPath = socketPath;
  facts.socketExists = exists(socketPath);
  // On Linux, connecting to a Unix socket needs write permission on it. access() checks with the
  // real user id, not the effective one.
  facts.socketWritable = facts.socketExists && ::access(socketPath.c_str(), W_OK) == 0;
  facts.helperInstalled = helperInstalled();
  return classify(failure, facts);
}

bool HelperOutage::helperInstalled() {
  const std::string key(HelperIdentity::socketPathOverrideKey);
  const char* override = std::getenv(key.c_str());
  // An empty variable counts as unset, and the files on disk then decide.
  if (override != nullptr && *override != '\0') return true;
  return exists(std::string(HelperIdentity::installedHelperPath())) ||
         exists("/etc/systemd/system/" + HelperIdentity::serviceUnitName());
}

std::optional<std::string> HelperOutage::notice() const {
  const std::string socket = "its socket " + socketPath_;
  switch (kind_) {
    case Kind::notInstalled:
      return std::nullopt;
    case Kind::notRunning:
      return "The Tolvane helper is installed but not running: " + socket + " does not exist. Start it with `" +
             startCommand() + "`.";
    case Kind::refusing:
      return "The Tolvane helper is installed but not running: nothing accepts connections on " + socket +
             " (it has stopped or crashed; " + journalHint() + "). Start it with `" + startCommand() + "`.";
    case Kind::unreachable:
      return "The Tolvane helper cannot be reached: you may not connect to " + socket +
             ". Check it with `systemctl status " + serviceName() + "`.";
    case Kind::hung:
      return "The Tolvane helper is running but not answering: " + socket + " gave no reply within " + detail_ +
             "s (it may be hung; " + journalHint() + "). Restart it with `" + restartCommand() + "`.";
    case Kind::closedConnection:
      return "The Tolvane helper closed the connection on " + socket + " without answering (it may have crashed; " +
             journalHint() + "). Restart it with `" + restartCommand() + "`.";
    case Kind::otherFailure:
      return "The Tolvane helper did not answer on " + socket + ": " + detail_ + ". Check it with `systemctl status " +
             serviceName() + "`.";
  }
  // The switch has no default, so a compiler can warn when a new Kind lacks a text; this return
  // covers a value outside the enumeration.
  return std::nullopt;
}

}  // namespace tolvane
