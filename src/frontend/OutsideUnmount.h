#pragma once

#include "core/mounting/VolumeUnmountClaimStore.h"
#include "helper_protocol/ExternalUnmountDissent.h"
#include "helper_protocol/TmpfsCommand.h"

#include <string_view>

namespace tolvane::frontend {

// What the app's approval of outside unmounts shares with the helper: the text of a refusal, and
// the cross-process claim that tells whether another flow (the tool, a save job, the app itself)
// already saves and unmounts a volume.
using ::tolvane::ClaimState;
using ::tolvane::kDissentText;
using ::tolvane::VolumeUnmountClaimStore;

// The source name of our tmpfs mounts in the mount table.
inline constexpr std::string_view kVolumeMountSource = TmpfsCommand::volumeSource;

}  // namespace tolvane::frontend
