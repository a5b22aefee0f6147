#pragma once

#include "core/mounting/SystemProcessRunner.h"
#include "frontend/SystemIntegration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::test {

// Runs systemctl on a systemd root of the test's own, as an administrator would on the machine.
inline void systemctlUnder(const std::filesystem::path& root, const std::string& verb) {
  SystemProcessRunner runner;
  const auto result = runner.run(
      ProcessRequest{"/usr/bin/systemctl", {"--root=" + root.string(), verb, frontend::helperServiceUnitName()}});
  ASSERT_EQ(result.exitCode, 0) << verb << ": " << result.stderr;
}

// A systemd root of the test's own that stands for a machine where systemd runs (its runtime
// folder is there), with the helper's unit installed: nothing of the machine's systemd is touched.
inline void installHelperUnitUnder(const std::filesystem::path& root, const std::string& helperProgram) {
  std::filesystem::create_directories(root / "run/systemd/system");
  // Where the install puts it (a unit in etc/systemd/system could not be masked).
  const std::filesystem::path unitFile = root / "usr/local/lib/systemd/system" / frontend::helperServiceUnitName();
  std::filesystem::create_directories(unitFile.parent_path());
  std::ofstream(unitFile) << "[Unit]\nDescription=Tolvane privileged helper\n\n[Service]\nType=simple\nExecStart="
                          << helperProgram << "\n\n[Install]\nWantedBy=multi-user.target\n";
}

// The same with the unit enabled: the app's service status reads "enabled" there.
inline void enableHelperUnitUnder(const std::filesystem::path& root, const std::string& helperProgram) {
  installHelperUnitUnder(root, helperProgram);
  systemctlUnder(root, "enable");
}

}  // namespace tolvane::test
