/*
 * Tells whether a user's volume is claimed by probing the lock file below the user's home, without
 * waiting for the lock. A missing home or lock file means free. What cannot be settled counts as
 * held by an unknown holder, so doubt never reads as free.
 */
#include "helper/UserClaimState.h"

#include "util/Strings.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tolvane::helper {
namespace {

using platform::UniqueFd;

// `relative` below `directoryFd`, never leaving it and never through a symbolic link.
int openBeneath(int directoryFd, const std::string& relative, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, directoryFd, relative.c_str(), &how, sizeof how));
}

ClaimState unknownHolder() { return ClaimState::heldByOther({}); }

}  // namespace

ClaimState readUserClaimState(const ConsoleUser& user, const Uuid& volumeId) {
  // The home comes from the password database (the administrator's), the rest is the user's.
  std::unique_ptr<char, decltype(&std::free)> home(::realpath(user.homeDirectory.c_str(), nullptr), &std::free);
  if (!home) return ClaimState::free();
  UniqueFd homeFd(::open(home.get(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!homeFd) return unknownHolder();

  // The data directory is a fixed path below the home as written in the password entry.
  std::string written = user.homeDirectory;
  while (written.size() > 1 && written.back() == '/') written.pop_back();
  const std::string data = user.dataDirectory();
  // With the home "/home/u" and the data directory "/home/u/d", start is 7, the slash is skipped,
  // and the path below the home becomes "d/locks/<id>.lock".
  if (data.size() <= written.size() + 1 || data.compare(0, written.size(), written) != 0) return unknownHolder();
  std::size_t start = written.size();
  while (start < data.size() && data[start] == '/') ++start;
  const std::string id = asciiLowercased(volumeId.string());
  const std::string relative = data.substr(start) + "/locks/" + id + ".lock";

  // Without O_NONBLOCK, opening a FIFO put in the lock file's place would hang until a writer
  // came. The fstat below then refuses anything but a regular file.
  UniqueFd fd(openBeneath(homeFd.get(), relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return errno == ENOENT ? ClaimState::free() : unknownHolder();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unknownHolder();
  // Getting the lock proves that nobody held it. The content alone proves nothing, since a file
  // can outlast its holder.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return ClaimState::free();
  }
  char buffer[127];
  ssize_t n = 0;
  do {
    n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return unknownHolder();
  // A text that does not parse still means held, only with no details of the holder.
  return ClaimState::heldByOther(
      VolumeUnmountClaimStore::parseHolder(std::string_view(buffer, static_cast<std::size_t>(n))).value_or(ClaimHolder{}));
}

}  // namespace tolvane::helper
