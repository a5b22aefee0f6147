#include "core/rclone/SourceReadCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// rclone's name for a symbolic link it carries as a file ("--links").
constexpr std::string_view kLinkSuffix = ".rclonelink";

bool isLater(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// A reading of the coarse real-time clock later than this moment is. Every change before now is
// stamped no later than now (the kernel stamps either the coarse clock, which never runs ahead, or
// the moment itself), and every change after the reading no earlier than it (the coarse clock
// never goes back, and a finer stamp is never behind it): the reading divides the two. The coarse
// clock lags the moment by up to a tick (4 ms at 250 Hz, more after an idle spell), so this waits
// that long; it gives up after 50 ms.
timespec coarseReadingAfterNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec coarse{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  constexpr timespec kNap{0, 200'000};
  for (int naps = 0; !isLater(coarse, now) && naps < 250; ++naps) {
    ::nanosleep(&kNap, nullptr);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  }
  return coarse;
}

}  // namespace

SourceReadCheck::SourceReadCheck(fs::path root, const std::vector<std::string>& recorded) : root_(std::move(root)) {
  began_ = coarseReadingAfterNow();
  for (const auto& file : recorded) recorded_.emplace(file, stateOf(file));
}

std::optional<fs::path> SourceReadCheck::below(const fs::path& root, std::string_view file) {
  const fs::path relative = fs::path(file).lexically_normal();
  if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || !relative.has_filename()) {
    return std::nullopt;
  }
  return root / relative;
}

std::optional<SourceReadCheck::State> SourceReadCheck::stateOf(std::string_view file) const {
  const auto look = [](const fs::path& path) -> std::optional<State> {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_CTIME, &info) != 0) return std::nullopt;
    if ((info.stx_mask & (STATX_SIZE | STATX_CTIME)) != (STATX_SIZE | STATX_CTIME)) return std::nullopt;
    return State{info.stx_size, info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  };
  const auto path = below(root_, file);
  if (!path) return std::nullopt;
  auto state = look(*path);
  if (!state && errno == ENOENT && file.ends_with(kLinkSuffix)) {
    if (const auto link = below(root_, file.substr(0, file.size() - kLinkSuffix.size()))) state = look(*link);
  }
  return state;
}

std::optional<std::uint64_t> SourceReadCheck::recordedSize(std::string_view file) const {
  const auto found = recorded_.find(file);
  if (found == recorded_.end() || !found->second) return std::nullopt;
  return found->second->size;
}

bool SourceReadCheck::changedSince(std::string_view file) const {
  const auto now = stateOf(file);
  if (!now) return true;
  if (now->changedSeconds > began_.tv_sec ||
      (now->changedSeconds == began_.tv_sec && now->changedNanoseconds >= began_.tv_nsec)) {
    return true;
  }
  const auto before = recorded_.find(file);
  return before != recorded_.end() && before->second != now;
}

}  // namespace tolvane
