/*
 * Supplies the helper's service name, socket and program paths from build-time settings; only the
 * client's socket can be changed at run time, through the environment.
 */
#include "helper_protocol/HelperIdentity.h"

#include <cstdlib>

namespace tolvane::HelperIdentity {

const std::string& serviceUnitName() {
  // Built once on first use, so the returned reference stays valid for later callers.
  static const std::string name = std::string(machServiceName) + ".service";
  return name;
}

std::string_view defaultSocketPath() { return TOLVANE_HELPER_SOCKET_PATH; }

std::string clientSocketPath() {
  const std::string key(socketPathOverrideKey);
  const char* value = std::getenv(key.c_str());
  // An empty variable counts as unset, so it cannot produce an empty socket path.
  if (value != nullptr && *value != '\0') return value;
  return std::string(defaultSocketPath());
}

std::string_view installedHelperPath() { return TOLVANE_HELPER_INSTALL_PATH; }

const std::vector<std::string>& installedClientExecutables() {
  static const std::vector<std::string> programs = {
      std::string(TOLVANE_INSTALL_BINDIR) + "/tolvane",
      std::string(TOLVANE_INSTALL_BINDIR) + "/Tolvane",
      std::string(TOLVANE_HELPER_INSTALL_PATH),
  };
  return programs;
}

}  // namespace tolvane::HelperIdentity
