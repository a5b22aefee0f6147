#pragma once

// Running the project's scripts as a test does: with the compiler cache and the job limit of this
// run, and the whole output in a file, so a quiet build never meets a closed pipe.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"

namespace tolvane::test {

inline const std::string kSourceDir = ::tolvane::test::sourceDir();

// The environment the scripts get: the compiler cache and the job limit of this run are kept, and
// the locale: ccache hashes it (it changes the compiler's messages), so without it no object of the
// tree that runs the test would be reused.
inline std::map<std::string, std::string> scriptEnvironment() {
  std::map<std::string, std::string> environment = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
  for (const char* key :
       {"HOME", "CCACHE_DIR", "TOLVANE_BUILD_JOBS", "XDG_CACHE_HOME", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
    if (const char* value = std::getenv(key)) environment[key] = value;
  }
  return environment;
}

// scripts/<script> with `arguments`; `out` holds standard output and error together.
inline ProcessOutput runScript(const std::string& script, const std::vector<std::string>& arguments,
                               const std::filesystem::path& log) {
  const std::string command = "exec \"$0\" \"$@\" >'" + log.string() + "' 2>&1";
  std::vector<std::string> argv = {"/bin/bash", "-c", command, kSourceDir + "/scripts/" + script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOutput run = runProcess(argv, scriptEnvironment(), kSourceDir);
  run.out = readFile(log);
  return run;
}

}  // namespace tolvane::test
