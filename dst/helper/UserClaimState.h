#pragma once

#include "core/mounting/VolumeUnmountClaimStore.h"
#include "helper/ConsoleUser.h"

namespace tolvane::helper {

// The state of a volume's unmount claim, read by root from a folder the user controls without
// trusting it: the lock file is reached below the user's (resolved) home without following any
// symbolic link, opened O_RDONLY|O_NOFOLLOW|O_NONBLOCK, must be a regular file, is tried with a
// non-blocking flock and read with pread. A missing file is free; anything planted there (a link,
// a FIFO, a folder) or unreadable reads as held by an unknown holder, so the unmount is refused
// and the daemon never blocks on it.
[[nodiscard]] ClaimState readUserClaimState(const ConsoleUser& user, const Uuid& volumeId);

}  // namespace tolvane::helper
