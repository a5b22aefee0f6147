#pragma once

#include "helper/Caller.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::helper {

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); none when
// the process is gone or the file cannot be read.
[[nodiscard]] std::optional<unsigned long long> processStartTime(pid_t pid);
// The start time in the text of a /proc/<pid>/stat file (the command name may hold blanks and
// parentheses; the fields follow the last ')').
[[nodiscard]] std::optional<unsigned long long> startTimeFromStat(std::string_view statText);
// The parent's pid in the text of a /proc/<pid>/stat file (field 4).
[[nodiscard]] std::optional<pid_t> parentFromStat(std::string_view statText);
// The parent of a live process; none when it is gone or the file cannot be read.
[[nodiscard]] std::optional<pid_t> parentProcessId(pid_t pid);
// /proc/<pid>/exe; none when unreadable or when the program file was deleted.
[[nodiscard]] std::optional<std::string> processExecutable(pid_t pid);

// The connected peer's pid and uid as the kernel recorded them at connect time (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
[[nodiscard]] std::optional<PeerCredentials> peerCredentials(int connectionFd);

struct PeerVerdict {
  std::optional<Caller> caller;  // set when the peer may be served
  std::string reason;            // why not, for the log
};

// Admits a connected peer only when its executable is one of `allowedExecutables` (canonical
// absolute paths). The process is read through /proc with its start time compared before and
// after, and, where the kernel offers one, through a pidfd of the peer that must still be alive
// afterwards, so a recycled pid cannot borrow an allowed program's identity.
[[nodiscard]] PeerVerdict checkPeer(int connectionFd, const std::vector<std::string>& allowedExecutables);

}  // namespace tolvane::helper
