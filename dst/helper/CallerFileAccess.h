#pragma once

#include "helper/Caller.h"

#include <sys/types.h>

#include <vector>

namespace tolvane::helper {

// While alive, the calling thread reaches the file system as the caller: its file-system user and
// group ids and its supplementary groups are the caller's (per-thread system calls; the rest of
// the daemon keeps root). A change from uid 0 to the caller's also drops the thread's file
// capabilities, so permission checks and ownership of new folders are the caller's own.
// Nothing happens for a root caller. A failure to switch throws; a failure to switch back ends
// the process (a thread must not go on with another user's rights).
class CallerFileAccess {
 public:
  explicit CallerFileAccess(const Caller& caller);
  ~CallerFileAccess();
  CallerFileAccess(const CallerFileAccess&) = delete;
  CallerFileAccess& operator=(const CallerFileAccess&) = delete;

 private:
  void restore();

  bool switched_ = false;
  std::vector<gid_t> savedGroups_;
};

}  // namespace tolvane::helper
