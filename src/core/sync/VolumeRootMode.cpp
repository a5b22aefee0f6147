/*
 * Reads and changes the carried permission bits of one folder through a descriptor held on it, so
 * the bits compared and the bits set belong to the same inode even if the path is renamed
 * meanwhile. A folder that cannot be opened is left alone without a log entry; only a failed chmod
 * is logged. OwnerAccess notes the bits on construction and opens the path afresh on destruction
 * to put them back.
 */
#include "core/sync/VolumeRootMode.h"

#include "core/rclone/FolderModes.h"
#include "observability/Log.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tolvane::VolumeRootMode {
namespace {

constexpr mode_t kOwnerBits = S_IRWXU;

LoggerPtr log() { return Log::shared()->tagged("VolumeRootMode"); }

// The folder itself, however its permissions stand (O_PATH needs none), never a link's target.
struct HeldFolder {
  platform::UniqueFd fd;
  struct stat status {};

  explicit HeldFolder(const std::string& path)
      : fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)) {
    // A failed fstat closes the descriptor, so a valid `fd` also means that `status` is filled in.
    if (fd.valid() && ::fstat(fd.get(), &status) != 0) fd.reset();
  }

  [[nodiscard]] mode_t carried() const { return status.st_mode & FolderModes::kCarriedBits; }

  // fchmod refuses an O_PATH descriptor; its /proc name reaches the same inode.
  [[nodiscard]] bool setCarried(mode_t bits) const {
    // Bits outside kCarriedBits come from `status`, since chmod replaces the whole mode.
    const mode_t mode = (status.st_mode & 07777 & ~FolderModes::kCarriedBits) | (bits & FolderModes::kCarriedBits);
    return ::chmod(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), mode) == 0;
  }
};

void giveTo(const HeldFolder& folder, const std::string& path, mode_t bits,
            std::string_view failure = "could not give the volume's folder its mode") noexcept {
  if (!folder.fd.valid() || folder.carried() == (bits & FolderModes::kCarriedBits)) return;
  if (!folder.setCarried(bits)) {
    log()->warning(std::string(failure), LogPrivacy::private_,
                   {{"path", path}, {"error", std::string(std::strerror(errno))}});
  }
}

}  // namespace

std::optional<mode_t> read(const std::string& path) noexcept {
  const HeldFolder folder(path);
  if (!folder.fd.valid()) return std::nullopt;
  return folder.carried();
}

void give(const std::string& path, mode_t bits) noexcept { giveTo(HeldFolder(path), path, bits); }

void giveSavedCopy(const std::string& snapshot, std::optional<mode_t> folderBits) noexcept {
  // Folder bits 0555 ask for 0755 here, and unknown ones for 0700.
  giveTo(HeldFolder(snapshot), snapshot, folderBits.value_or(kOwnerBits) | kOwnerBits,
         "could not give the saved copy the folder's mode");
}

OwnerAccess::OwnerAccess(std::string path) noexcept : path_(std::move(path)) {
  const HeldFolder folder(path_);
  if (!folder.fd.valid()) return;
  // Noted before the widening below, or the destructor would keep the added owner bits.
  finalBits_ = folder.carried();
  if ((folder.carried() & kOwnerBits) != kOwnerBits) giveTo(folder, path_, folder.carried() | kOwnerBits);
}

OwnerAccess::~OwnerAccess() {
  if (finalBits_) give(path_, *finalBits_);
}

}  // namespace tolvane::VolumeRootMode
