#include "helper/HelperDaemon.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The save-job and read children are chosen here from TOLVANE_HELPER_MODE once they exist;
  // without that variable the program is the daemon.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto parsed = tolvane::helper::parseDaemonOptions(arguments);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "TolvaneHelper: %s\n", error->c_str());
    return 64;
  }
  return tolvane::helper::runDaemon(std::get<tolvane::helper::DaemonOptions>(parsed));
}
