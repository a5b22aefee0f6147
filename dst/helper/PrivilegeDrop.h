#pragma once

#include "helper/ConsoleUser.h"

namespace tolvane::helper {

// Turns a root child into `user` for good: initgroups, setgid, setuid, then no new privileges
// (PR_SET_NO_NEW_PRIVS, so no setuid program can lift it back), then a check that root cannot be
// regained, then chdir to the home (its result ignored). True when the process now runs as the
// user. A process that already runs as the user's uid changes nothing; any other non-root
// process fails. A failed drop leaves the process half-changed: the caller exits at once.
[[nodiscard]] bool dropPrivileges(const ConsoleUser& user);

}  // namespace tolvane::helper
