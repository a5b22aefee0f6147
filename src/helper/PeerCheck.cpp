/*
 * Decides whether the process at the other end of a local socket may be served, and reads the
 * facts about processes this rests on. checkPeer takes the credentials the kernel holds for the
 * socket, then looks the pid up under /proc and compares its executable with the allowed list. A
 * pid can pass to another process at any moment, so the /proc reads are bracketed by two reads of
 * the start time and, where possible, by a pidfd. The parsers work on plain text, apart from the
 * functions that fetch it.
 */
#include "helper/PeerCheck.h"

#include "util/FileIO.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits.h>
#include <sstream>

namespace tolvane::helper {
namespace {

#ifndef SO_PEERPIDFD
// Headers may lack the name while the running kernel knows the option, so support is settled at
// run time by whether getsockopt succeeds.
constexpr int SO_PEERPIDFD = 77;
#endif

// The peer's pidfd, or -1 when the kernel has none to give (before 6.5).
int peerPidFd(int connectionFd) {
  int fd = -1;
  socklen_t length = sizeof fd;
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) != 0) return -1;
  return fd;
}

// Signal 0 delivers nothing and only reports whether the process could be signalled. Any failure
// counts as not alive.
bool pidFdAlive(int pidFd) { return ::syscall(SYS_pidfd_send_signal, pidFd, 0, nullptr, 0) == 0; }

// Starts with room for 64 groups. If the peer has more, the kernel fails with ERANGE and writes
// the needed byte count to length: 100 groups give 400 bytes, so the list grows to 100 and the
// call is repeated. Any other failure leaves the primary group alone, which grants less rather
// than more.
std::vector<gid_t> peerGroups(int connectionFd, gid_t primary) {
  std::vector<gid_t> groups(64);
  socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    if (errno != ERANGE) return {primary};
    groups.resize(length / sizeof(gid_t));
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return {primary};
  }
  // The kernel sets length to the bytes it filled, so 12 bytes cut the list to 3 groups and no
  // zero entries (group 0 is root's) stay behind.
  groups.resize(length / sizeof(gid_t));
  return groups;
}

}  // namespace

std::optional<unsigned long long> startTimeFromStat(std::string_view statText) {
  // Searching from the end matters because the command may hold a ')' itself: in "42 (a) b) S 1"
  // the last one closes the name, and the rest is " S 1".
  const std::size_t close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(statText.substr(close + 1))};
  // After the command come state (field 3) ... starttime (field 22): 20 fields on.
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  // stoull would accept a sign and wrap a negative number to a huge one, so only digits get
  // through.
  if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(field);
}

std::optional<pid_t> parentFromStat(std::string_view statText) {
  const std::size_t close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(statText.substr(close + 1))};
  std::string state;
  long long parent = 0;
  // The state letter must be read first to reach the parent. "7 (sh) S 1" gives 1, and 0 is
  // accepted because a process without a visible parent reports it.
  if (!(fields >> state >> parent) || parent < 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

namespace {

std::optional<std::string> statOf(pid_t pid) {
  std::error_code gone;
  return readWholeFile("/proc/" + std::to_string(pid) + "/stat", gone);
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
  const auto text = statOf(pid);
  return text ? startTimeFromStat(*text) : std::nullopt;
}

std::optional<pid_t> parentProcessId(pid_t pid) {
  const auto text = statOf(pid);
  return text ? parentFromStat(*text) : std::nullopt;
}

std::optional<PeerCredentials> peerCredentials(int connectionFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel reports pid 0 when the peer cannot be seen from this pid namespace, and no /proc
  // entry could be matched to that.
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid};
}

std::optional<std::string> processExecutable(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX + 1];
  // readlink adds no terminating zero, so the path is built from the returned length.
  const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(n));
  // The kernel appends this to the link once the file is unlinked. What runs then is no longer the
  // file at that path, so the path must not vouch for it.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    return std::nullopt;
  }
  return path;
}

PeerVerdict checkPeer(int connectionFd, const std::vector<std::string>& allowedExecutables) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
    return {std::nullopt, "no peer credentials"};
  }
  // Taken before the first /proc read: if this process is still alive at the end, its pid cannot
  // have changed hands in between.
  const int pidFd = peerPidFd(connectionFd);
  struct PidFdCloser {
    int fd;
    ~PidFdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{pidFd};

  const pid_t pid = credentials.pid;
  // The executable is read between two start times. If the pid went to a new process meanwhile,
  // say 5000 before and 9000 after, the path may belong to either one and is refused.
  const auto startBefore = processStartTime(pid);
  const auto executable = processExecutable(pid);
  const auto startAfter = processStartTime(pid);
  if (!startBefore || !startAfter || *startBefore != *startAfter) {
    return {std::nullopt, "peer pid " + std::to_string(pid) + " changed while it was examined"};
  }
  if (pidFd >= 0 && !pidFdAlive(pidFd)) {
    return {std::nullopt, "peer pid " + std::to_string(pid) + " exited while it was examined"};
  }
  if (!executable) return {std::nullopt, "peer pid " + std::to_string(pid) + " has no readable executable"};
  // The comparison is exact text. The /proc link holds a resolved path, so an allowed entry that
  // goes through a symbolic link would not match.
  if (std::find(allowedExecutables.begin(), allowedExecutables.end(), *executable) == allowedExecutables.end()) {
    return {std::nullopt, "peer pid " + std::to_string(pid) + " runs " + *executable + ", which is not one of ours"};
  }
  Caller caller;
  caller.pid = pid;
  caller.uid = credentials.uid;
  caller.gid = credentials.gid;
  caller.groups = peerGroups(connectionFd, credentials.gid);
  return {caller, {}};
}

}  // namespace tolvane::helper
