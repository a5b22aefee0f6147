/*
 * Builds the argument lists for mount, umount and chown, checks paths before those tools are run,
 * and sorts their error text afterwards. Nothing here starts a process; the lists leave out the
 * program name. The mount tests share one lookup that resolves the path, asks the kernel for its
 * mount ID and finds that ID in the mount table.
 */
#include "helper_protocol/TmpfsCommand.h"

#include "platform/MountTable.h"
#include "util/Strings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

namespace tolvane {
namespace {

// Case matters here: callers lowercase the text first, and the phrases must be written in lower
// case.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

VolumeRoot VolumeRoot::of(const struct stat& folder) {
  // The mask also removes the file type bits: a folder's 040755 becomes 0755.
  return {.mode = static_cast<mode_t>(folder.st_mode & kBits), .uid = folder.st_uid, .gid = folder.st_gid};
}

std::string TmpfsCommand::mountOptions(std::int64_t sizeInMB, bool nobrowse, const VolumeRoot& root) {
  // The mask leaves at most four octal digits (3777), so the buffer is large enough.
  char octal[8];
  const auto end =
      std::to_chars(octal, octal + sizeof octal, static_cast<unsigned>(root.mode & VolumeRoot::kBits), 8).ptr;
  std::string mode(octal, end);
  // Pads to four digits: 0755 is written as "755" and becomes "0755". The size test keeps the
  // unsigned subtraction from wrapping.
  mode.insert(0, mode.size() < 4 ? 4 - mode.size() : 0, '0');
  // 512 MB with mode 0755 for user and group 1000 gives
  // "size=512m,mode=0755,uid=1000,gid=1000,nosuid,nodev".
  std::string options = "size=" + std::to_string(sizeInMB) + "m,mode=" + mode + ",uid=" + std::to_string(root.uid) +
                        ",gid=" + std::to_string(root.gid) + ",nosuid,nodev";
  if (nobrowse) options += "," + std::string(hideOption);
  return options;
}

std::vector<std::string> TmpfsCommand::mountArguments(std::int64_t sizeInMB, const std::string& mountPath,
                                                      bool nobrowse, const VolumeRoot& root) {
  return {"-t", "tmpfs", "-o", mountOptions(sizeInMB, nobrowse, root), std::string(volumeSource), mountPath};
}

std::vector<std::string> TmpfsCommand::mountArgumentsOntoDescriptor(std::int64_t sizeInMB,
                                                                    const std::string& descriptorPath, bool nobrowse,
                                                                    const VolumeRoot& root) {
  auto arguments = mountArguments(sizeInMB, descriptorPath, nobrowse, root);
  arguments.insert(arguments.begin(), {"--no-canonicalize", "--no-mtab"});
  return arguments;
}

std::vector<std::string> TmpfsCommand::unmountArguments(const std::string& mountPath) { return {mountPath}; }

std::vector<std::string> TmpfsCommand::lazyUnmountArguments(const std::string& mountPath) { return {"-l", mountPath}; }

std::vector<std::string> TmpfsCommand::unmountArgumentsOntoDescriptor(const std::string& descriptorPath, bool lazy) {
  std::vector<std::string> arguments{"--no-canonicalize"};
  if (lazy) arguments.emplace_back("-l");
  arguments.push_back(descriptorPath);
  return arguments;
}

// With -h a symbolic link at the path is changed itself and not followed to its target.
std::vector<std::string> TmpfsCommand::chownArguments(const std::string& owner, const std::string& mountPath) {
  return {"-h", owner, mountPath};
}

std::optional<std::string> TmpfsCommand::mountPathProblem(const std::string& path) {
  if (path.empty() || path.front() != '/') return "Mount path must be absolute: " + path;
  struct stat st {};
  // A path that lstat cannot examine, such as one that does not exist yet, is no problem here. No
  // result therefore does not prove that the folder exists.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return "Mount path is not a real directory (symlink or file): " + path;
  }
  return std::nullopt;
}

std::optional<std::string> TmpfsCommand::unmountPathProblem(const std::string& path) {
  if (path.empty() || path.front() != '/') return "Mount path must be absolute: " + path;
  const auto info = fileSystemInfo(path);
  // Only the root of a mount of another type is refused. A plain folder or a path that cannot be
  // examined passes, so isTmpfsMountPoint is the test for a mounted tmpfs.
  if (info && info->isMountRoot && info->typeName != "tmpfs") {
    return "Refusing to unmount " + path + ": it is a " + info->typeName + " volume, not a Tolvane";
  }
  return std::nullopt;
}

std::optional<FileSystemInfo> TmpfsCommand::fileSystemInfo(const std::string& path) {
  const auto resolved = realPath(path);
  if (!resolved) return std::nullopt;
  struct statx sx {};
  // The path is already resolved, so a link that appears as its last component meanwhile is not
  // followed. AT_NO_AUTOMOUNT keeps the question itself from mounting something.
  if (::statx(AT_FDCWD, resolved->c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID,
              &sx) != 0) {
    return std::nullopt;
  }
  // A kernel that does not report mount IDs leaves this bit clear, and the ID field then means
  // nothing.
  if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  const auto entry = MountTable::entryWithId(sx.stx_mnt_id);
  if (!entry) return std::nullopt;
  FileSystemInfo info;
  info.typeName = entry->fileSystemType;
  info.source = entry->source;
  // The mask tells whether the kernel knows the attribute; without it, a clear bit could mean
  // either "not a root" or "not reported". The fallback compares with the resolved path, because
  // the table does not hold the caller's spelling with its links.
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    info.isMountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else {
    info.isMountRoot = entry->mountPoint == *resolved;
  }
  return info;
}

bool TmpfsCommand::isTmpfsMountPoint(const std::string& path) {
  const auto info = fileSystemInfo(path);
  return info && info->isMountRoot && info->typeName == "tmpfs";
}

bool TmpfsCommand::isPermissionDenied(int exitCode, std::string_view stderrText) {
  const std::string text = asciiLowercased(stderrText);
  if ((exitCode == 1 || exitCode == 13 || exitCode == 32) &&
      containsAny(text, {"operation not permitted", "permission denied", "must be superuser"})) {
    return true;
  }
  // Status 1 needs only the word "mount", so "mount: bad usage" counts. With status 32, "mount:
  // wrong fs type" does not, as it lacks the phrases above.
  return exitCode == 1 && text.find("mount") != std::string::npos;
}

bool TmpfsCommand::isNotMountedMessage(std::string_view text) {
  // A path that does not exist counts as not mounted too.
  return containsAny(asciiLowercased(text),
                     {"not currently mounted", "no such file or directory", "not mounted", "no mount point specified"});
}

bool TmpfsCommand::isBusyMessage(std::string_view text) {
  return containsAny(asciiLowercased(text), {"target is busy", "resource busy"});
}

}  // namespace tolvane
