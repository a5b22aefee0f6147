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

// An executable /bin/sh script standing in for rclone. Root's saves start rclone in a clone of the
// volume, a folder no path names: a shell started there says on its standard error that it cannot
// tell where it is, which would read as rclone's own output. Told its folder by a PWD that names it
// (/proc/self/cwd), it starts quietly; the script then drops PWD, as rclone is meant to get none.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, "#!/usr/bin/env -S PWD=/proc/self/cwd /bin/sh\nunset PWD\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string recordedOutput(const std::string& name) {
  return readFile(std::string(::tolvane::test::sourceDir()) + "/tests/core/rclone/fixtures/" + name + ".stderr");
}

}  // namespace tolvane::test
