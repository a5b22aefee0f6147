#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tolvane::helper {

// What the daemon knew of one of its volumes when it was mounted: the mount point as the kernel
// gave it then, and whose mount request made it (none for a volume found in the mount table at the
// daemon's start). Paths a user controls may point elsewhere later; these do not change.
struct HeldMount {
  std::string path;
  std::optional<uid_t> requester;
};

}  // namespace tolvane::helper
