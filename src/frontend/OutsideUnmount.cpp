/*
 * Defines the frontend's unmount constants from the helper protocol's own, so the two cannot drift
 * apart.
 */
#include "frontend/OutsideUnmount.h"

#include "helper_protocol/ExternalUnmountDissent.h"
#include "helper_protocol/TmpfsCommand.h"

namespace tolvane::frontend {

const std::string_view kDissentText = ::tolvane::kDissentText;

const std::string_view kVolumeMountSource = TmpfsCommand::volumeSource;

}  // namespace tolvane::frontend
