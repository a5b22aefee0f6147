// install.sh's start of the helper's unit, with systemctl stood in for by a shell function that
// records its calls: a helper that ran the program the install replaced is restarted, once.
#include <gtest/gtest.h>

#include "ScriptRun.h"
#include "support/TempDir.h"

#include <fstream>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

TEST(InstallScripts, AHelperRunningTheProgramTheInstallReplacedIsRestarted) {
  struct Case {
    const char* name;
    bool programBefore;
    bool running;
    bool replaced;
    bool restarted;
  };
  // Only the first row expects a restart: a program was there before, the unit was active and the
  // content changed. In the last row there is no earlier program to take a digest of, and the
  // script must still exit with 0 under `set -e`.
  const std::vector<Case> cases = {
      {"running, program replaced", true, true, true, true},
      {"running, program unchanged", true, true, false, false},
      {"not running: enable --now starts the new program", true, false, true, false},
      {"a first install", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so neither the `running` marker nor the recorded calls carry
    // over.
    TempDir dir("tolvane-helper-service");
    const fs::path program = dir / "TolvaneHelper";
    if (c.programBefore) std::ofstream(program) << "old program";
    if (c.running) std::ofstream(dir / "running") << "";
    const std::string script =
        "set -euo pipefail\n"
        ". '" + kSourceDir + "/scripts/helper-service.sh'\n"
        "systemctl() { echo \"$*\" >> '" + (dir / "calls").string() + "'; "
        "if [ \"$1\" = is-active ]; then [ -e '" + (dir / "running").string() + "' ]; fi; }\n"
        "before=\"$(helper_program_digest '" + program.string() + "')\"\n" +
        (c.replaced ? "echo 'new program' > '" + program.string() + "'\n" : std::string()) +
        "start_helper_service unit.service /opt/unit.service '" + program.string() + "' \"$before\"\n";
    const auto run = runProcess({"/bin/bash", "-c", script}, scriptEnvironment());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // `is-active` has to come before `enable --now`, which would make a stopped unit look as if it
    // had been running already.
    std::vector<std::string> expected{"is-active --quiet unit.service", "daemon-reload", "enable --now /opt/unit.service"};
    if (c.restarted) expected.push_back("restart unit.service");
    std::vector<std::string> calls;
    std::ifstream file(dir / "calls");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    // Comparing whole lists also catches an extra, missing or reordered call.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(run.out.find("Restarted the helper (unit.service): the install replaced its program.") !=
                  std::string::npos,
              c.restarted)
        << run.out;
  }
}

}  // namespace
}  // namespace tolvane::test
