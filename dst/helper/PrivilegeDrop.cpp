/*
 * Switches a root process to a user's ids and then checks the result by trying to become root
 * again. Each step returns false on failure without undoing the earlier ones.
 */
#include "helper/PrivilegeDrop.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tolvane::helper {
namespace {

// Every id is the user's and none of the ways back to root works.
bool isDroppedFor(const ConsoleUser& user) {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != user.uid || euid != user.uid || suid != user.uid) return false;
  if (rgid != user.gid || egid != user.gid || sgid != user.gid) return false;
  if (user.uid == 0) return true;
  // These are real attempts: one that succeeds has changed the ids again, so the process must not
  // carry on after false.
  if (::setuid(0) == 0 || ::seteuid(0) == 0) return false;
  return !(user.gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0));
}

}  // namespace

bool dropPrivileges(const ConsoleUser& user) {
  if (::geteuid() == user.uid) return true;
  if (::geteuid() != 0) return false;
  // Groups come first, because after setuid() to a non-root user the process may no longer change
  // them.
  if (::initgroups(user.name.c_str(), user.gid) != 0) return false;
  if (::setgid(user.gid) != 0) return false;
  if (::setuid(user.uid) != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (!isDroppedFor(user)) return false;
  [[maybe_unused]] const int ignored = ::chdir(user.homeDirectory.c_str());
  return true;
}

}  // namespace tolvane::helper
