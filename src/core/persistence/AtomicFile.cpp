#include "core/persistence/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvane {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes a descriptor once; a failing close of a file just written is an error (NFS reports
// deferred write errors there).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Returns 0 or the errno of close.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void syncDirectory(const std::filesystem::path& directory) {
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open directory " + directory.string());
  if (::fsync(fd.get()) != 0) fail(errno, "cannot flush directory " + directory.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, Durability durability) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot create a temporary file beside " + target.string());
  try {
    writeAll(fd.get(), bytes, temporary);
    if (durability == Durability::durable && ::fsync(fd.get()) != 0) fail(errno, "cannot flush " + temporary);
    if (const int error = fd.close(); error != 0) fail(error, "cannot close " + temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "cannot replace " + target.string());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (durability == Durability::durable) syncDirectory(directory);
}

}  // namespace tolvane
