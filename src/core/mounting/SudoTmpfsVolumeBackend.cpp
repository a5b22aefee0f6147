/*
 * Mounts and unmounts tmpfs volumes along two routes, chosen by whether the runner is root.
 * Without root, the folder is made as the user, then mount, chown and umount run through the
 * runner by path, and their exit status and messages are turned into errors. As root, the work
 * goes through held descriptors: the folder is opened first, the tmpfs is mounted onto it, and the
 * result is confirmed in the mount table before its owner is changed. Both routes detach the new
 * volume when the ownership step fails. Unmounting as root starts from RecordedMount::locate and
 * takes down just the mount it returns.
 */
#include "core/mounting/SudoTmpfsVolumeBackend.h"

#include "core/errors/HelperError.h"
#include "core/errors/PathValidationError.h"
#include "core/errors/UnmountError.h"
#include "core/model/ReservedPathCheck.h"
#include "core/mounting/RecordedMount.h"
#include "helper_protocol/FullDiskAccessSentinel.h"
#include "helper_protocol/TmpfsCommand.h"
#include "observability/Log.h"
#include "platform/MountPointProbe.h"
#include "platform/MountTable.h"
#include "platform/NoSymlinkOpen.h"
#include "platform/RootOnlyFolder.h"
#include "platform/UserspaceMountOptions.h"
#include "util/Strings.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The tools' complaints normally go to standard error, so standard output is used only when that
// is empty. The reference points into `result` and must not outlive it.
const std::string& outputOf(const ProcessResult& result) { return result.stderr.empty() ? result.stdout : result.stderr; }

bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string unreachableSentinelMessage() { return "Root access probe could not reach any sentinel path."; }

// What a folder this process makes gets: every permission the umask leaves (read without
// changing it: the app has other threads).
mode_t newFolderMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    const std::string_view digits = trimmed(std::string_view(line).substr(6));
    unsigned mask = 0;
    // The digits are octal: "Umask:\t0022" leaves "0022", which is 022, and 0777 & ~022 gives
    // 0755. Text that does not parse to its end is passed over.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
    if (error == std::errc() && end == digits.data() + digits.size()) return 0777 & ~static_cast<mode_t>(mask);
  }
  // Reached when the status file cannot be read or has no usable Umask line.
  return 0755;
}

// The volume's root takes the owner, group and mode of the folder at `path`; a folder still to be
// made will be this process's, with the mode it makes folders with.
VolumeRoot rootFor(const std::string& path) {
  struct stat folder {};
  // lstat does not follow a link, so a link at the path counts as no folder and gets this
  // process's ids and mode.
  if (::lstat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) return VolumeRoot::of(folder);
  return {.mode = newFolderMode(), .uid = ::geteuid(), .gid = ::getegid()};
}

}  // namespace

std::string SudoTmpfsVolumeBackend::fullDiskAccessMessage(const std::string& path) {
  return "Cannot mount Tolvane at " + path + ". " + "Even through sudo, root cannot reach this folder: " +
         "a security policy such as AppArmor or SELinux confines it, or a network or FUSE file system refuses root.";
}

std::vector<std::string> SudoTmpfsVolumeBackend::defaultSentinels() {
  return {FullDiskAccessSentinel::paths.begin(), FullDiskAccessSentinel::paths.end()};
}

// The order is part of the contract: mount runs element 0 and then element 1. The folder's
// attributes are read at the time of the call, so it has to be called before the tmpfs covers the
// folder; afterwards lstat would describe the mount's own root.
std::vector<PrivilegedCommand> SudoTmpfsVolumeBackend::mountCommands(const Volume& volume) {
  const std::string& path = volume.mountPath();
  const VolumeRoot root = rootFor(path);
  return {{std::string(TmpfsCommand::mountExecutablePath),
           TmpfsCommand::mountArguments(volume.sizeInMB(), path, volume.options.nobrowse, root)},
          {std::string(TmpfsCommand::chownExecutablePath),
           TmpfsCommand::chownArguments(std::to_string(root.uid) + ":" + std::to_string(root.gid), path)}};
}

std::vector<PrivilegedCommand> SudoTmpfsVolumeBackend::unmountCommands(const Volume& volume) {
  return {{std::string(TmpfsCommand::unmountExecutablePath), TmpfsCommand::unmountArguments(volume.mountPath())}};
}

void SudoTmpfsVolumeBackend::create(const Volume& volume) { mount(volume); }

void SudoTmpfsVolumeBackend::remount(const Volume& volume) { mount(volume); }

void SudoTmpfsVolumeBackend::mount(const Volume& volume) {
  const std::string& path = volume.mountPath();
  // Both path checks come before the split between the routes and before anything is created, so a
  // refused path leaves no folder behind.
  if (ReservedPathCheck::isReservedLocation(path)) {
    throw HelperError::reservedLocation("Cannot mount Tolvane at " + path + ". " +
                                        "This location is reserved for sandboxed apps (Flatpak or Snap) and cannot "
                                        "be used as a mount point.");
  }
  if (auto problem = TmpfsCommand::mountPathProblem(path)) throw HelperError::helperRefused(*problem);
  if (runner_.isRoot()) {
    mountAsRoot(volume);
    return;
  }

  std::error_code error;
  // symlink_status makes a dangling link count as existing, so nothing is created through it. A
  // path that cannot be examined counts as missing, and create_directories then reports the reason
  // in `error`.
  if (!fs::exists(fs::symlink_status(path, error))) {
    // As this process's user, not as root: the folder belongs to whoever runs the tool.
    fs::create_directories(path, error);
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
      throw HelperError::fullDiskAccessRequired(fullDiskAccessMessage(path));
    }
    if (error) {
      throw HelperError::helperRefused("Failed to create mount point directory " + path + ": " + error.message());
    }
  }

  // The same commands `mountCommands` names, so a check made with those holds for these.
  const std::vector<PrivilegedCommand> commands = mountCommands(volume);
  // The commands were built after the folder was made, so they carry its real owner and mode.
  // Nothing is mounted yet if this throws or fails, so these exits need no detach; a folder just
  // created stays.
  const ProcessResult mounted = runner_.run(commands[0].path, commands[0].arguments);
  if (mounted.exitCode != 0) {
    if (TmpfsCommand::isPermissionDenied(mounted.exitCode, mounted.stderr)) {
      throw HelperError::fullDiskAccessRequired(fullDiskAccessMessage(path));
    }
    throw HelperError::helperRefused("mount -t tmpfs failed (exit " + std::to_string(mounted.exitCode) +
                                     "): " + outputOf(mounted));
  }

  // From here the volume is mounted, so each failure has to detach it before leaving, or a volume
  // with the wrong owner would stay behind.
  ProcessResult chowned;
  try {
    // This can throw as well as return a failing status, for example when sudo refuses the second
    // command after allowing the first.
    chowned = runner_.run(commands[1].path, commands[1].arguments);
  } catch (...) {
    detachQuietly(path);
    throw;
  }
  if (chowned.exitCode != 0) {
    HelperError failure = HelperError::helperRefused("chown failed for " + path + ": " + chowned.stderr);
    detachQuietly(path);
    throw failure;
  }
}

void SudoTmpfsVolumeBackend::detachQuietly(const std::string& path) const {
  try {
    (void)runner_.run(std::string(TmpfsCommand::unmountExecutablePath), TmpfsCommand::lazyUnmountArguments(path));
  } catch (...) {
    // The ownership failure is what the caller needs to hear about.
  }
}

void SudoTmpfsVolumeBackend::lazyDetach(const PrivilegedCommandRunner& runner, const std::string& path) {
  const ProcessResult result =
      runner.run(std::string(TmpfsCommand::unmountExecutablePath), TmpfsCommand::lazyUnmountArguments(path));
  const std::string& output = outputOf(result);
  // The exit status alone does not decide. With two mounts stacked on the path, umount -l removes
  // the upper one and exits 0, but the path is still a mount point and this throws. The other way
  // round, a failing status passes when umount said nothing was mounted and the probe agrees.
  if (!MountPointProbe::isMountPoint(path) && (result.exitCode == 0 || TmpfsCommand::isNotMountedMessage(output))) {
    return;
  }
  throw UnmountError::unmountFailed("umount -l failed for " + path + " (exit " + std::to_string(result.exitCode) +
                                    "): " + output);
}

// Mounts onto a folder held open from the check to the mount, so renaming something on the way in
// between cannot redirect it. The steps depend on their order: hold the folder, read its
// attributes, mount, reach the new root, confirm it is ours, then change its owner.
void SudoTmpfsVolumeBackend::mountAsRoot(const Volume& volume) {
  const std::string& path = volume.mountPath();
  auto made = platform::makeRootOnlyFolder(path);
  if (auto* control = std::get_if<platform::ForeignControl>(&made)) {
    throw HelperError::helperRefused(PathValidationError::notRootsAlone(path, std::move(*control)).what());
  }
  const auto& folder = std::get<platform::RootOnlyFolder>(made);
  struct stat covered {};
  // Read from the held descriptor before mounting, because this is the folder the volume covers
  // and whose owner, group and mode it takes over.
  if (::fstat(folder.folder.get(), &covered) != 0) {
    throw HelperError::helperRefused("Cannot mount Tolvane at " + path + ". " + std::strerror(errno));
  }
  const VolumeRoot root = VolumeRoot::of(covered);
  // The mount program resolves this path, so "self" is that child and the number has to be the
  // childNumber passed below, not this process's own descriptor.
  const std::string onFolder = "/proc/self/fd/" + std::to_string(kFolderDescriptor);
  ProcessResult mounted = runner_.runAsRoot(
      std::string(TmpfsCommand::mountExecutablePath),
      TmpfsCommand::mountArgumentsOntoDescriptor(volume.sizeInMB(), onFolder, volume.options.nobrowse, root),
      {{.descriptor = folder.folder.get(), .childNumber = kFolderDescriptor}});
  if (mounted.exitCode != 0) {
    if (TmpfsCommand::isPermissionDenied(mounted.exitCode, mounted.stderr)) {
      throw HelperError::fullDiskAccessRequired(fullDiskAccessMessage(path));
    }
    throw HelperError::helperRefused("mount -t tmpfs failed (exit " + std::to_string(mounted.exitCode) +
                                     "): " + outputOf(mounted));
  }
  // The new mount lies on the held folder: its root is reached by name from the held parent.
  const UniqueFd top(openNoSymlinks(folder.parent.get(), fs::path(path).filename().c_str(), O_PATH | O_DIRECTORY));
  struct statx sx {};
  // All parts must hold: the name opens without links, statx succeeds, the kernel reports the
  // mount root attribute at all, and it is set. If the mount had landed elsewhere, the name would
  // open the plain folder, the attribute would be clear, and the chown below is not reached.
  const bool reached = top && ::statx(top.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0 &&
                       (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  const auto entry = reached ? MountTable::entryWithId(sx.stx_mnt_id) : std::nullopt;
  if (!entry || entry->source != TmpfsCommand::volumeSource) {
    throw HelperError::helperRefused("mount -t tmpfs at " + path + " left no volume on the folder it was given");
  }
  // An O_PATH descriptor cannot be given to fchown; the empty path with AT_EMPTY_PATH changes the
  // held root itself without looking the name up again.
  if (::fchownat(top.get(), "", root.uid, root.gid, AT_EMPTY_PATH) != 0) {
    // The message is built before umount2, which could overwrite errno.
    const HelperError failure = HelperError::helperRefused("chown failed for " + path + ": " + std::strerror(errno));
    ::umount2(("/proc/self/fd/" + std::to_string(top.get())).c_str(), MNT_DETACH);
    throw failure;
  }
  // A mount onto a descriptor records no options of its own: what an earlier mount there left
  // goes, and the hidden one is written for the mount point the kernel shows.
  if (auto error = platform::UserspaceMountOptions::forget(entry->mountPoint)) Log::shared()->error(*error);
  if (volume.options.nobrowse) {
    // A failure to store the option is logged and not thrown: the volume is already mounted with
    // its owner set, and only the hidden marking is lost.
    if (auto error = platform::UserspaceMountOptions::record(entry->mountPoint, std::string(TmpfsCommand::volumeSource),
                                                             std::string(TmpfsCommand::hideOption))) {
      Log::shared()->error(*error);
    }
  }
}

// Removes the one mount that locate identified, working on its descriptor from then on. The mount
// id ties the steps together: it finds mounts inside the volume, and later the table entry whose
// stored options have to go.
void SudoTmpfsVolumeBackend::unmountAsRoot(const Volume& volume) {
  auto place = RecordedMount::locate(volume);
  using Kind = RecordedMount::Place::Kind;
  // Nothing to take down counts as success, so a repeated unmount is harmless. This also covers a
  // recorded file system that is gone while something else sits at the path: that is left alone.
  if (place.kind == Kind::notMounted) return;
  if (place.kind == Kind::elsewhere) {
    throw UnmountError::notAtItsPath(UnmountError::NotAtItsPath::Step::unmount, volume.name(), volume.mountPath(),
                                     std::move(place.where));
  }
  struct statx sx {};
  if (::statx(place.root.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) {
    throw UnmountError::unmountFailed("umount failed for " + volume.mountPath() + ": " + std::strerror(errno));
  }
  // Detaching a volume detaches what is mounted inside it too: those go first, on their own.
  const auto table = MountTable::current();
  // Looking at direct children is enough, since a mount deeper down has an ancestor directly on
  // the volume. If the volume's mount id is 40, one entry with parentId 40 stops the unmount
  // before anything is detached.
  for (const auto& inner : table) {
    if (inner.parentId == sx.stx_mnt_id) {
      throw UnmountError::unmountFailed("umount failed for " + volume.mountPath() + ": " + inner.mountPoint +
                                        " is mounted inside it; unmount that first");
    }
  }
  // Exactly the mount reached: the held root pins it, so it is detached (a busy tmpfs ignores a
  // forced unmount anyway), and its memory goes once the last program using it lets go.
  if (::umount2(("/proc/self/fd/" + std::to_string(place.root.get())).c_str(), MNT_DETACH) != 0) {
    throw UnmountError::unmountFailed("umount failed for " + volume.mountPath() + ": " + std::strerror(errno));
  }
  // This uses the table read before the detach; a fresh one would no longer list the volume, and
  // its mount point would be unknown.
  for (const auto& entry : table) {
    if (entry.mountId != sx.stx_mnt_id) continue;
    if (auto error = platform::UserspaceMountOptions::forget(entry.mountPoint)) Log::shared()->error(*error);
  }
}

// Without root this tries a plain umount first and goes to the lazy form only when the output says
// busy. Other failures are judged from the first result, and after a retry the second result
// replaces it entirely.
void SudoTmpfsVolumeBackend::unmount(const Volume& volume) {
  const std::string& path = volume.mountPath();
  if (auto problem = TmpfsCommand::unmountPathProblem(path)) throw HelperError::helperRefused(*problem);
  if (runner_.isRoot()) {
    unmountAsRoot(volume);
    return;
  }

  const std::string umount(TmpfsCommand::unmountExecutablePath);
  const PrivilegedCommand plain = unmountCommands(volume).front();
  ProcessResult result = runner_.run(plain.path, plain.arguments);
  // Both streams are searched, joined by a newline so that the end of one and the start of the
  // other cannot form a phrase together.
  if (result.exitCode != 0 && TmpfsCommand::isBusyMessage(result.stderr + "\n" + result.stdout)) {
    result = runner_.run(umount, TmpfsCommand::lazyUnmountArguments(path));
  }
  if (result.exitCode == 0) {
    // Exit 0 is checked against the live state: another mount stacked below the one removed would
    // keep the path a mount point, and reporting success would hide it.
    if (MountPointProbe::isMountPoint(path)) {
      throw HelperError::helperRefused("umount exited 0 for " + path + ", but it is still a live mount point");
    }
    return;
  }
  // umount's claim that nothing is mounted counts as success only when the probe agrees; otherwise
  // it falls through to the error.
  if (TmpfsCommand::isNotMountedMessage(result.stderr + "\n" + result.stdout) && !MountPointProbe::isMountPoint(path)) {
    return;
  }
  throw HelperError::helperRefused("umount failed for " + path + " (exit " + std::to_string(result.exitCode) +
                                   "): " + outputOf(result));
}

// The first sentinel that gives a clear answer decides. If the first file does not exist and the
// second can be opened, the result is true; if the second is refused, it is false and the rest are
// not tried. With an empty list, or when no file decides, it throws, so a caller does not mistake
// "unknown" for "refused".
bool SudoTmpfsVolumeBackend::probeFullDiskAccess() {
  if (sentinels_.empty()) throw HelperError::transportFailure(unreachableSentinelMessage());
  for (const auto& sentinel : sentinels_) {
    // Asking for zero bytes makes head open the file without printing its contents, so the exit
    // status tells whether root can reach it.
    const ProcessResult result = runner_.run(std::string(kHeadPath), {"-c", "0", sentinel});
    if (result.exitCode == 0) return true;
    // Lowercased so that the phrases match however the tool capitalises them. Other failures, such
    // as a missing file, move on to the next sentinel.
    const std::string text = asciiLowercased(result.stderr);
    if (mentions(text, "operation not permitted") || mentions(text, "permission denied")) return false;
  }
  throw HelperError::transportFailure(unreachableSentinelMessage());
}

}  // namespace tolvane
