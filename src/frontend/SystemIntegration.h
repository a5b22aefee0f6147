#pragma once

#include "platform/ProcessRunner.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::frontend {

// What the app's system integration needs to know of the installation: the name of the helper's
// systemd unit and program, where the installed resources are, and how programs are run.

// "com.marbleth.tolvane.helper": the helper's service as a user names it to systemctl.
[[nodiscard]] std::string_view helperServiceName();
// "com.marbleth.tolvane.helper.service".
[[nodiscard]] const std::string& helperServiceUnitName();

// Where the install puts the helper program ("<prefix>/libexec/tolvane/TolvaneHelper").
[[nodiscard]] std::string installedHelperProgram();

// Where the app's read-only resources are looked for, in order (the installed share/tolvane, or
// the source tree's resources beside a build tree).
[[nodiscard]] std::vector<std::filesystem::path> resourceDirectories();

// The real runner (posix_spawn, both pipes drained).
[[nodiscard]] std::shared_ptr<ProcessRunner> systemProcessRunner();

}  // namespace tolvane::frontend
