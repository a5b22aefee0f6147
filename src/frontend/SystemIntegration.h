#pragma once

#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/VolumeBackend.h"
#include "helper_protocol/HelperIdentity.h"
#include "platform/ProcessRunner.h"

#include <memory>
#include <string>

namespace tolvane::frontend {

// What the app's system integration needs of the core: the backend that answers the helper's
// privilege probe, the process runner, and the name of the helper's systemd unit.
using ::tolvane::ProcessRunner;
using ::tolvane::VolumeBackend;

// "com.marbleth.tolvane.helper.service".
[[nodiscard]] inline const std::string& helperServiceUnitName() { return HelperIdentity::serviceUnitName(); }

// The real runner (posix_spawn, both pipes drained).
[[nodiscard]] inline std::shared_ptr<ProcessRunner> systemProcessRunner() {
  return std::make_shared<SystemProcessRunner>();
}

}  // namespace tolvane::frontend
