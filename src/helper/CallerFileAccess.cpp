/*
 * Switches the calling thread's file access to a caller's ids and groups on construction and back
 * on destruction, so the kernel checks file operations in between against that caller. The object
 * must be destroyed on the thread that built it, since the raw calls reach no other. For a root
 * caller it changes nothing.
 */
#include "helper/CallerFileAccess.h"

#include "helper/HelperLog.h"
#include "util/SystemError.h"

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tolvane::helper {
namespace {

// The raw calls change only the calling thread (glibc's wrappers would change every thread).
long threadSetGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data());
}
long threadSetFsUid(uid_t uid) { return ::syscall(SYS_setfsuid, uid); }
long threadSetFsGid(gid_t gid) { return ::syscall(SYS_setfsgid, gid); }

}  // namespace

CallerFileAccess::CallerFileAccess(const Caller& caller) {
  if (caller.isRoot()) return;
  const int count = ::getgroups(0, nullptr);
  if (count < 0) throwErrno("getgroups");
  savedGroups_.resize(static_cast<std::size_t>(count));
  if (count > 0 && ::getgroups(count, savedGroups_.data()) < 0) {
    throwErrno("getgroups");
  }
  // A caller without a group list gets its primary group: gid 1000 and no groups gives {1000}.
  std::vector<gid_t> groups = caller.groups.empty() ? std::vector<gid_t>{caller.gid} : caller.groups;
  // If this fails nothing has changed yet, so it throws without a restore.
  if (threadSetGroups(groups) != 0) throwErrno("setgroups");
  switched_ = true;
  threadSetFsGid(caller.gid);
  threadSetFsUid(caller.uid);
  // setfsuid reports the previous value, never an error: read back to be sure.
  if (threadSetFsUid(static_cast<uid_t>(-1)) != static_cast<long>(caller.uid) ||
      threadSetFsGid(static_cast<gid_t>(-1)) != static_cast<long>(caller.gid)) {
    // A constructor that throws gets no destructor call, so the switch is undone here.
    restore();
    throw std::system_error(EPERM, std::generic_category(), "setfsuid");
  }
}

CallerFileAccess::~CallerFileAccess() {
  if (switched_) restore();
}

void CallerFileAccess::restore() {
  switched_ = false;
  threadSetFsUid(0);
  threadSetFsGid(0);
  // The id -1 is invalid, so these calls change nothing and return the current id, which must be 0
  // again. Going on after a failure would leave the thread working with the caller's rights.
  if (threadSetGroups(savedGroups_) != 0 || threadSetFsUid(static_cast<uid_t>(-1)) != 0 ||
      threadSetFsGid(static_cast<gid_t>(-1)) != 0) {
    HelperLog::error("could not restore the daemon's file access after serving a caller; exiting");
    std::abort();
  }
}

}  // namespace tolvane::helper
