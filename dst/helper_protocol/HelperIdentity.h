#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::HelperIdentity {

inline constexpr std::string_view appBundleID = "com.marbleth.tolvane";
inline constexpr std::string_view cliIdentifier = "com.marbleth.tolvane.cli";
// The helper's service name: its syslog identifier and, with ".service", its systemd unit.
inline constexpr std::string_view machServiceName = "com.marbleth.tolvane.helper";
// Clients reach a test instance of the daemon through this variable; the daemon never reads it.
inline constexpr std::string_view socketPathOverrideKey = "TOLVANE_HELPER_SOCKET";

// machServiceName + ".service".
[[nodiscard]] const std::string& serviceUnitName();
// The socket the installed daemon listens on (a build setting, "/run/tolvane/helper.sock").
[[nodiscard]] std::string_view defaultSocketPath();
// What a client connects to: TOLVANE_HELPER_SOCKET when set and not empty, else the default.
[[nodiscard]] std::string clientSocketPath();
// The installed programs the daemon serves: the tool, the app and the helper itself (its save job
// connects back), as absolute paths under the install prefix.
[[nodiscard]] const std::vector<std::string>& installedClientExecutables();
// The installed daemon program.
[[nodiscard]] std::string_view installedHelperPath();

}  // namespace tolvane::HelperIdentity
