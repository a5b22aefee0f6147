/*
 * Passes on the helper's names and path, the resource directories and a process runner from the
 * code that defines them, so front ends need only this header.
 */
#include "frontend/SystemIntegration.h"

#include "core/mounting/SystemProcessRunner.h"
#include "core/remote/ResourceLocator.h"
#include "helper_protocol/HelperIdentity.h"

namespace tolvane::frontend {

std::string_view helperServiceName() { return HelperIdentity::machServiceName; }

const std::string& helperServiceUnitName() { return HelperIdentity::serviceUnitName(); }

std::string installedHelperProgram() { return std::string(HelperIdentity::installedHelperPath()); }

std::vector<std::filesystem::path> resourceDirectories() { return ResourceLocator::resourceDirectories(); }

// Every call makes a new runner, owned by the caller through the interface.
std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<SystemProcessRunner>(); }

}  // namespace tolvane::frontend
