#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tolvane::platform {
namespace {

// Room for at least one more call's worth of entries: a call fills what fits, so a folder of a
// hundred entries is read in one call and the call that says it is done.
constexpr std::size_t kReadBytes = 32 * 1024;

// glibc 2.36 declares no getdents64 wrapper under every feature set: the system call itself.
long getdents(int folder, char* into, std::size_t bytes) { return ::syscall(SYS_getdents64, folder, into, bytes); }

}  // namespace

bool DirectoryListing::read(int folder) {
  entries_.clear();
  std::size_t filled = 0;
  if (::lseek(folder, 0, SEEK_SET) < 0) return false;
  bool complete = false;
  int error = 0;
  for (;;) {
    if (capacity_ < filled + kReadBytes) {
      // Not zeroed: only what the kernel wrote is ever read.
      const std::size_t capacity = std::max(capacity_ * 2, filled + kReadBytes);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (filled > 0) std::memcpy(grown.get(), bytes_.get(), filled);
      bytes_ = std::move(grown);
      capacity_ = capacity;
    }
    const long got = getdents(folder, bytes_.get() + filled, capacity_ - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) {
      complete = true;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr std::size_t kNameOffset = offsetof(struct dirent64, d_name);
  // The kernel's records (linux_dirent64), field by field.
  for (std::size_t at = 0; at < filled;) {
    const char* raw = bytes_.get() + at;
    std::uint64_t inode = 0;
    unsigned short length = 0;
    unsigned char type = DT_UNKNOWN;
    std::memcpy(&inode, raw + offsetof(struct dirent64, d_ino), sizeof inode);
    std::memcpy(&length, raw + offsetof(struct dirent64, d_reclen), sizeof length);
    std::memcpy(&type, raw + offsetof(struct dirent64, d_type), sizeof type);
    if (length <= kNameOffset || at + length > filled) {
      complete = false;
      error = EIO;
      break;
    }
    const std::string_view name(raw + kNameOffset, ::strnlen(raw + kNameOffset, length - kNameOffset));
    at += length;
    if (name == "." || name == "..") continue;
    entries_.push_back({name, type, static_cast<ino_t>(inode)});
  }
  errno = error;
  return complete;
}

}  // namespace tolvane::platform
