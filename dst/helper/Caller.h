#pragma once

#include <sys/types.h>

#include <vector>

namespace tolvane::helper {

// Who sent a request, as the kernel reported it for the connection (SO_PEERCRED, SO_PEERGROUPS).
struct Caller {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  [[nodiscard]] bool isRoot() const { return uid == 0; }
};

}  // namespace tolvane::helper
