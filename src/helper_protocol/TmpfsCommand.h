#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What the system reports for the file system a path lies on.
struct FileSystemInfo {
  std::string typeName;     // "tmpfs", "ext4", ...
  bool isMountRoot = false; // the path, symlinks resolved, is the root of that mount
  std::string source;       // the mount's source ("tolvane" for ours)
};

// The owner, group and mode the root of a new volume gets: those of the folder it covers, so the
// folder reads and behaves the same for everyone while it is mounted.
struct VolumeRoot {
  mode_t mode = 0700;
  uid_t uid = 0;
  gid_t gid = 0;

  // The bits a root takes from its folder: the nine permission bits, set-group-ID (new entries
  // take the folder's group) and sticky. Set-user-ID means nothing on a Linux directory and is
  // never passed on.
  static constexpr mode_t kBits = 03777;

  // The owner, group and `kBits` of a folder's status.
  [[nodiscard]] static VolumeRoot of(const struct stat& folder);

  friend bool operator==(const VolumeRoot&, const VolumeRoot&) = default;
};

// Command lines of mount and umount, path validation, mount tests and the classification of the
// tools' error output, shared by the helper daemon and the tool's sudo path.
struct TmpfsCommand {
  static constexpr std::string_view mountExecutablePath = "/usr/bin/mount";
  static constexpr std::string_view unmountExecutablePath = "/usr/bin/umount";
  static constexpr std::string_view chownExecutablePath = "/usr/bin/chown";
  // The source name that marks our own mounts in mountinfo.
  static constexpr std::string_view volumeSource = "tolvane";
  // The user-space option that hides a volume from file managers (tmpfs itself knows no such one).
  static constexpr std::string_view hideOption = "x-gvfs-hide";

  // "size=<N>m,mode=<octal>,uid=<u>,gid=<g>,nosuid,nodev" and ",x-gvfs-hide" when hidden. The mode
  // is always given (only `VolumeRoot::kBits` of it): a tmpfs root is 1777 without one.
  [[nodiscard]] static std::string mountOptions(std::int64_t sizeInMB, bool nobrowse, const VolumeRoot& root);
  // -t tmpfs -o <options> tolvane <path>.
  [[nodiscard]] static std::vector<std::string> mountArguments(std::int64_t sizeInMB, const std::string& mountPath,
                                                               bool nobrowse, const VolumeRoot& root);
  // The same onto a "/proc/self/fd/N" target the caller holds open. --no-canonicalize makes mount
  // hand that very path to the kernel (which mounts on the held folder) instead of re-resolving
  // its text; --no-mtab keeps the descriptor path out of libmount's utab.
  [[nodiscard]] static std::vector<std::string> mountArgumentsOntoDescriptor(std::int64_t sizeInMB,
                                                                             const std::string& descriptorPath,
                                                                             bool nobrowse, const VolumeRoot& root);
  // <path>: a plain unmount.
  [[nodiscard]] static std::vector<std::string> unmountArguments(const std::string& mountPath);
  // -l <path>: the forced form; a busy tmpfs ignores -f, a lazy detach is what works.
  [[nodiscard]] static std::vector<std::string> lazyUnmountArguments(const std::string& mountPath);
  // --no-canonicalize [-l] <descriptor path>, for a target held open by the caller.
  [[nodiscard]] static std::vector<std::string> unmountArgumentsOntoDescriptor(const std::string& descriptorPath,
                                                                               bool lazy);
  // -h <owner> <path>.
  [[nodiscard]] static std::vector<std::string> chownArguments(const std::string& owner, const std::string& mountPath);

  // "Mount path must be absolute: P", or "Mount path is not a real directory (symlink or file): P"
  // when something that is not a directory exists there (a final symlink is not followed).
  [[nodiscard]] static std::optional<std::string> mountPathProblem(const std::string& path);
  // "Mount path must be absolute: P", or "Refusing to unmount P: it is a T volume, not a Tolvane"
  // when P (symlinks resolved) is the root of a mount whose type is not tmpfs.
  [[nodiscard]] static std::optional<std::string> unmountPathProblem(const std::string& path);

  // From realpath, statx (STATX_ATTR_MOUNT_ROOT, mount id) and mountinfo; none when the path
  // cannot be examined. Device numbers are not used: they miss bind mounts.
  [[nodiscard]] static std::optional<FileSystemInfo> fileSystemInfo(const std::string& path);
  [[nodiscard]] static bool isTmpfsMountPoint(const std::string& path);

  // A failed mount that is a permission failure: status 1, 13 or 32 (mount's status for every
  // failure) with "operation not permitted", "permission denied" or "must be superuser"; or status
  // 1 with "mount" anywhere in the text.
  [[nodiscard]] static bool isPermissionDenied(int exitCode, std::string_view stderrText);
  // "not currently mounted", "no such file or directory", "not mounted", "no mount point specified".
  [[nodiscard]] static bool isNotMountedMessage(std::string_view text);
  // "target is busy", "resource busy".
  [[nodiscard]] static bool isBusyMessage(std::string_view text);
};

}  // namespace tolvane
