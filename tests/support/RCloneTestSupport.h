#pragma once

#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tolvane::test {

// The shared temp folder and file helpers, under this suite's names.
using test::readFile;
using test::TempDir;
using test::writeFile;

// An executable /bin/sh script standing in for rclone.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string recordedOutput(const std::string& name) {
  return readFile(std::string(::tolvane::test::sourceDir()) + "/tests/core/rclone/fixtures/" + name + ".stderr");
}

}  // namespace tolvane::test
