#pragma once

#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "core/remote/ResourceLocator.h"
#include "helper_protocol/HelperIdentity.h"
#include "platform/ProcessRunner.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::frontend {

// What the app's system integration needs of the core: the backend that answers the helper's
// privilege probe, the process runner, the name of the helper's systemd unit and program, and
// where the installed resources are.
using ::tolvane::ProcessRunner;
using ::tolvane::VolumeBackend;

// "com.marbleth.tolvane.helper.service".
[[nodiscard]] inline const std::string& helperServiceUnitName() { return HelperIdentity::serviceUnitName(); }

// Where the install puts the helper program ("<prefix>/libexec/tolvane/TolvaneHelper").
[[nodiscard]] inline std::string installedHelperProgram() { return std::string(HelperIdentity::installedHelperPath()); }

// Where the app's read-only resources are looked for, in order (the installed share/tolvane, or
// the source tree's resources beside a build tree).
[[nodiscard]] inline std::vector<std::filesystem::path> resourceDirectories() {
  return ResourceLocator::resourceDirectories();
}

// The real runner (posix_spawn, both pipes drained).
[[nodiscard]] inline std::shared_ptr<ProcessRunner> systemProcessRunner() {
  return std::make_shared<SystemProcessRunner>();
}

}  // namespace tolvane::frontend
