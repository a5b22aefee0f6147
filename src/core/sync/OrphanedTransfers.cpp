/*
 * Walks the numeric entries of /proc, puts each other process's argument vector to the caller's
 * test, and kills the matches one at a time, waiting for one before looking at the next.
 * isTransferInto judges an argument vector alone, so it can serve as that test once its
 * destinations are bound.
 */
#include "core/sync/OrphanedTransfers.h"

#include "observability/Log.h"
#include "platform/Pidfd.h"
#include "platform/ProcFs.h"
#include "util/UniqueFd.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace tolvane::OrphanedTransfers {
namespace fs = std::filesystem;

namespace {

LoggerPtr log() { return Log::shared()->tagged("OrphanedTransfers"); }

}  // namespace

int stopWhere(const ArgumentTest& matches, std::string_view what, int waitMilliseconds) noexcept {
  int stopped = 0;
  try {
    const pid_t self = ::getpid();
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      pid_t pid = 0;
      const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // The whole name must parse as a number: "1234" passes, while "12ab" stops at "a" and "self"
      // fails at once.
      if (parsed != std::errc() || rest != name.data() + name.size() || pid == self) continue;
      const auto arguments = platform::readCommandLine(pid);
      if (!arguments || !matches(*arguments)) continue;
      // A pidfd stays bound to one process, so after the second match the signal cannot reach a
      // later holder of the same id.
      platform::UniqueFd process(platform::pidfdOpen(pid));
      if (!process) continue;
      // The id could have been given to another process between the look and the open.
      const auto again = platform::readCommandLine(pid);
      if (!again || !matches(*again)) continue;
      log()->warning("stopping a transfer left running by a process that ended", LogPrivacy::private_,
                     {{"pid", static_cast<std::int64_t>(pid)}, {"transfer", std::string(what)}});
      platform::pidfdSendSignal(process.get(), SIGKILL);
      ++stopped;
      pollfd exited{process.get(), POLLIN, 0};
      // A pidfd turns readable when its process exits. Only an interrupted poll is repeated; a
      // timeout returns 0 and ends the wait.
      while (::poll(&exited, 1, waitMilliseconds) < 0 && errno == EINTR) {
      }
    }
  } catch (const std::exception& error) {
    log()->error("looking for stray transfers failed", LogPrivacy::public_, {{"error", error.what()}});
  }
  return stopped;
}

bool isTransferInto(const std::vector<std::string>& arguments, const std::vector<std::string>& destinations,
                    const std::optional<fs::path>& program) {
  // Positions are fixed: in {"rclone", "sync", "/a", "/b"} index 3, "/b", is the destination, and
  // it must equal a listed string exactly.
  if (arguments.size() < 4 || (arguments[1] != "sync" && arguments[1] != "copy")) return false;
  if (std::find(destinations.begin(), destinations.end(), arguments[3]) == destinations.end()) return false;
  const fs::path started(arguments[0]);
  if (started.filename().string().find("rclone") != std::string::npos) return true;
  if (!program) return false;
  std::error_code ignored;
  // Comparing the files themselves lets a symlink to the program count. A relative path would
  // resolve against this process's working directory, so it gets only the literal comparison; an
  // error counts as no match.
  return started == *program || (started.is_absolute() && fs::equivalent(started, *program, ignored));
}

}  // namespace tolvane::OrphanedTransfers
