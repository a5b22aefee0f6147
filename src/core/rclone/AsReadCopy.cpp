/*
 * Streams one regular file through open descriptors into a partial file, which takes the target's
 * name only once complete. The source's metadata is read before its content, so a change during
 * the read leaves the copy with the older time. Any failure after the partial exists unlinks it
 * and rethrows.
 */
#include "core/rclone/AsReadCopy.h"

#include "core/rclone/FolderModes.h"
#include "core/rclone/RCloneArguments.h"
#include "util/FileIO.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;

void copyRest(int from, int to, std::string_view fromName, std::string_view toName) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    // Reads may return less than the 1 MiB buffer, so only `count` bytes go on; zero means end of
    // file.
    const ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwErrno("reading " + std::string(fromName));
    if (count == 0) return;
    if (const auto error = writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
      throwErrno(error.value(), "writing " + std::string(toName));
    }
  }
}

bool copyAsItReads(const fs::path& from, const fs::path& to) {
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) {
    // With O_NOFOLLOW, a link as the last path component fails with ELOOP.
    if (errno == ENOENT || errno == ELOOP) return false;
    throwErrno("opening " + from.string());
  }
  struct stat before {};
  if (::fstat(in.get(), &before) != 0) throwErrno("looking at " + from.string());
  if (!S_ISREG(before.st_mode)) return false;

  const fs::path partial = to.string() + std::string(RCloneArguments::partialSuffix);
  // Owner-only until the final mode is set; O_TRUNC empties a leftover partial.
  platform::UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throwErrno("creating " + partial.string());
  try {
    copyRest(in.get(), out.get(), from.string(), partial.string());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Follows the last write, which would move the modification time again. Mode 04755 becomes
    // 0755 under the 01777 mask.
    if (::fchmod(out.get(), before.st_mode & FolderModes::kCarriedBits) != 0 || ::futimens(out.get(), times) != 0) {
      throwErrno("setting the mode and time of " + partial.string());
    }
    if (::rename(partial.c_str(), to.c_str()) != 0) throwErrno("moving " + partial.string() + " into place");
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
  return true;
}

}  // namespace tolvane
