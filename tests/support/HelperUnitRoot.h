#pragma once

#include "core/mounting/SystemProcessRunner.h"
#include "frontend/SystemIntegration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::test {

// A systemd root of the test's own with the helper's unit enabled in it: the app's service status
// reads "enabled" there, and nothing of the machine's systemd is touched.
inline void enableHelperUnitUnder(const std::filesystem::path& root, const std::string& helperProgram) {
  const std::filesystem::path unitFile = root / "etc/systemd/system" / frontend::helperServiceUnitName();
  std::filesystem::create_directories(unitFile.parent_path());
  std::ofstream(unitFile) << "[Unit]\nDescription=Tolvane privileged helper\n\n[Service]\nType=simple\nExecStart="
                          << helperProgram << "\n\n[Install]\nWantedBy=multi-user.target\n";
  SystemProcessRunner runner;
  const auto result = runner.run(
      ProcessRequest{"/usr/bin/systemctl", {"--root=" + root.string(), "enable", frontend::helperServiceUnitName()}});
  ASSERT_EQ(result.exitCode, 0) << result.stderr;
}

}  // namespace tolvane::test
