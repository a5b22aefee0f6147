#include "core/rclone/GrownFile.h"

#include "util/OperationCancelled.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCompareChunkBytes = 1 << 20;

struct OpenFile {
  platform::UniqueFd fd;
  off_t size = 0;
};

// The regular file at `path`, open for reading; none when it is gone or is something else by now.
std::optional<OpenFile> openRegular(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throwErrno("opening " + path.string());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno("looking at " + path.string());
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return OpenFile{std::move(fd), info.st_size};
}

// Reads up to `size` bytes at `offset`; fewer only where the file ends.
std::size_t readAt(int fd, char* data, std::size_t size, off_t offset, const fs::path& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwErrno("reading " + path.string());
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

}  // namespace

bool grewFrom(const fs::path& file, const fs::path& earlier, std::stop_token stop) {
  auto grown = openRegular(file);
  auto start = openRegular(earlier);
  // The size only spares reading a file that is shorter now; what counts is what the reads find
  // (a changing file may end sooner or later than its size said).
  if (!grown || !start || grown->size < start->size) return false;
  std::vector<char> expected(kCompareChunkBytes);
  std::vector<char> found(kCompareChunkBytes);
  for (off_t at = 0;;) {
    if (stop.stop_requested()) throw OperationCancelled();
    const std::size_t read = readAt(start->fd.get(), expected.data(), expected.size(), at, earlier);
    if (read == 0) return true;
    if (readAt(grown->fd.get(), found.data(), read, at, file) != read) return false;
    if (std::memcmp(expected.data(), found.data(), read) != 0) return false;
    at += static_cast<off_t>(read);
  }
}

}  // namespace tolvane
