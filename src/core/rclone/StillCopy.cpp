#include "core/rclone/StillCopy.h"

#include "core/rclone/FolderModes.h"
#include "core/rclone/RCloneArguments.h"
#include "platform/NoSymlinkOpen.h"
#include "util/FileIO.h"
#include "util/OperationCancelled.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::chrono::nanoseconds kRestAtLeast = std::chrono::milliseconds(5);
constexpr std::chrono::nanoseconds kRestAtMost = std::chrono::milliseconds(500);
constexpr std::chrono::nanoseconds kRestPerByte = std::chrono::nanoseconds(10);
constexpr std::chrono::nanoseconds kRestEmpty = std::chrono::milliseconds(100);
// How often a resting file is looked at: a change ends its rest within this much of happening.
constexpr std::chrono::milliseconds kLookEvery{1};

// How long a file of `size` bytes must be seen unchanged before it is copied. A write stamps the
// file only as it begins (and not at all when the stamp would not change), so one that was under
// way when the file was first looked at shows in no later look: the file must rest long enough for
// such a write to end. A small file is written in one call that ends within microseconds; a large
// one in many, and a program may be kept from the processor between two of them, so the longer the
// file, the longer it must rest (10 ms a megabyte, from 5 ms up to half a second), and a program
// that pauses in the middle of rewriting it is not taken for one that finished (one that pauses for
// longer still is).
// An empty file is what a program that rewrites one leaves between emptying it and writing it
// again: it rests longer, whatever its size was.
std::chrono::nanoseconds restFor(off_t size, off_t largest) {
  const auto rest = std::min(kRestAtMost, kRestAtLeast + kRestPerByte * std::max<off_t>(largest, 0));
  return size == 0 ? std::max(kRestEmpty, rest) : rest;
}

// Whether the coarse clock that stamps files without fine-grained times has moved past the change
// time `changed`: from then on any change gets a later stamp, so it shows. (File systems with
// fine-grained times stamp a change after a look differently anyway.)
bool stampsLaterChanges(const timespec& changed) {
  timespec coarse{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
  return coarse.tv_sec > changed.tv_sec || (coarse.tv_sec == changed.tv_sec && coarse.tv_nsec > changed.tv_nsec);
}

// Sleeps for `duration`, but not past `deadline`.
void sleepUntilAtMost(Clock::duration duration, Clock::time_point deadline) {
  std::this_thread::sleep_for(std::min(duration, std::max<Clock::duration>(deadline - Clock::now(), {})));
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file, unchanged: inode, size, modification and change times.
bool unchanged(const struct stat& before, const struct stat& now) {
  return before.st_dev == now.st_dev && before.st_ino == now.st_ino && before.st_size == now.st_size &&
         sameTime(before.st_mtim, now.st_mtim) && sameTime(before.st_ctim, now.st_ctim);
}

// Opens `relative` below the folder `folder` without following a symbolic link in any component,
// nor leaving the folder.
int openBelow(int folder, const fs::path& relative, int flags) {
  return openNoSymlinks(folder, relative.c_str(), flags, 0, RESOLVE_BENEATH);
}

// Copies `in` into `out` from the start for as long as it stays as `before` says; false at the
// first change seen (after any chunk), or when the bytes read are not its whole size.
bool copyWhileUnchanged(int in, int out, const struct stat& before, const fs::path& partial, std::vector<char>& buffer,
                        std::stop_token stop) {
  off_t copied = 0;
  for (;;) {
    if (stop.stop_requested()) throw OperationCancelled();
    const ssize_t count = ::pread(in, buffer.data(), buffer.size(), copied);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwErrno("reading a file that changed while it was saved");
    if (count > 0) {
      if (const auto error = writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
        throwErrno(error.value(), "writing " + partial.string());
      }
      copied += count;
    }
    struct stat now {};
    if (::fstat(in, &now) != 0) throwErrno("looking at a file that changed while it was saved");
    if (!unchanged(before, now)) return false;
    if (count == 0) return copied == before.st_size;
  }
}

// The partial copy beside the destination goes unless it was renamed into place.
struct PartialCopy {
  fs::path path;
  bool placed = false;
  ~PartialCopy() {
    if (!placed) ::unlink(path.c_str());
  }
};

}  // namespace

StillCopyResult copyWhileStill(const fs::path& root, std::string_view file, const fs::path& to, int tries,
                               Clock::time_point deadline, std::stop_token stop, std::uintmax_t sizeHint) {
  const fs::path relative = fs::path(file).lexically_normal();
  if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || !relative.has_filename()) {
    return StillCopyResult::notAFile;
  }
  platform::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throwErrno("opening " + root.string());

  PartialCopy partial{fs::path(to).concat(RCloneArguments::partialSuffix)};
  platform::UniqueFd out;
  std::vector<char> buffer;
  // A file rests as long as the largest it was seen at: one a program has just emptied to write it
  // again is no small file.
  off_t largest = static_cast<off_t>(std::min<std::uintmax_t>(sizeHint, std::numeric_limits<off_t>::max()));
  int attempt = 0;
  while (attempt < tries && Clock::now() < deadline) {
    if (stop.stop_requested()) throw OperationCancelled();
    // Not blocking: a FIFO put in the file's place must not hold the save up.
    platform::UniqueFd in(openBelow(folder.get(), relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV) return StillCopyResult::notAFile;
      throwErrno("opening " + relative.string() + " below " + root.string());
    }
    struct stat before {};
    if (::fstat(in.get(), &before) != 0) throwErrno("looking at " + relative.string());
    if (!S_ISREG(before.st_mode)) return StillCopyResult::notAFile;

    // Tries on this file, until its name leads to another. Each change seen ends a try, and the next
    // begins with the file as it is then: its rest starts at that change.
    for (bool sameFile = true; sameFile && attempt < tries;) {
      const auto changed = [&](const struct stat& now) {
        ++attempt;
        before = now;
      };
      // The rest: looked at every millisecond; it counts once later changes are sure to show.
      auto restStart = Clock::now();
      for (;;) {
        if (stop.stop_requested()) throw OperationCancelled();
        largest = std::max(largest, before.st_size);
        const auto rest = restFor(before.st_size, largest);
        const auto now = Clock::now();
        if (now >= deadline) return StillCopyResult::neverStill;
        if (!stampsLaterChanges(before.st_ctim)) {
          restStart = now;
        } else if (now - restStart >= rest) {
          break;
        }
        sleepUntilAtMost(std::min<Clock::duration>(kLookEvery, restStart + rest - now), deadline);
        struct stat seen {};
        if (::fstat(in.get(), &seen) != 0) throwErrno("looking at " + relative.string());
        if (!unchanged(before, seen)) {
          changed(seen);
          if (attempt >= tries) return StillCopyResult::neverStill;
          restStart = Clock::now();
        }
      }

      if (!out.valid()) {
        out.reset(::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) throwErrno("creating " + partial.path.string());
        buffer.resize(kChunkBytes);
      } else if (::ftruncate(out.get(), 0) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0) {
        throwErrno("emptying " + partial.path.string());
      }
      struct stat after {};
      if (!copyWhileUnchanged(in.get(), out.get(), before, partial.path, buffer, stop)) {
        if (::fstat(in.get(), &after) != 0) throwErrno("looking at " + relative.string());
        changed(after);
        continue;
      }
      // The name still leads to the same file, unchanged; to another one, that one is tried.
      platform::UniqueFd named(openBelow(folder.get(), relative, O_PATH | O_NOFOLLOW));
      if (!named.valid() || ::fstat(named.get(), &after) != 0 || !unchanged(before, after)) {
        ++attempt;
        sameFile = named.valid() && after.st_dev == before.st_dev && after.st_ino == before.st_ino;
        if (sameFile) before = after;
        continue;
      }

      const timespec times[2] = {before.st_atim, before.st_mtim};
      if (::fchmod(out.get(), before.st_mode & FolderModes::kCarriedBits) != 0 || ::futimens(out.get(), times) != 0) {
        throwErrno("setting the mode and time of " + partial.path.string());
      }
      if (::rename(partial.path.c_str(), to.c_str()) != 0) {
        throwErrno("moving " + partial.path.string() + " into place");
      }
      partial.placed = true;
      return StillCopyResult::copied;
    }
  }
  return StillCopyResult::neverStill;
}

StillCopies::StillCopies(const StillCopyBounds& bounds, std::stop_token stop)
    : bounds_(bounds), transferDeadline_(Clock::now() + bounds.perTransfer), stop_(std::move(stop)) {}

StillCopyResult StillCopies::copy(const fs::path& root, std::string_view file, const fs::path& to,
                                  std::uintmax_t sizeHint) {
  const auto now = Clock::now();
  if (bounds_.tries <= 0 || now >= transferDeadline_) return StillCopyResult::neverStill;
  const auto result = copyWhileStill(root, file, to, bounds_.tries, std::min(now + bounds_.perFile, transferDeadline_),
                                     stop_, sizeHint);
  if (result == StillCopyResult::copied) ++copied_;
  return result;
}

}  // namespace tolvane
