#include "helper/HelperService.h"

#include "core/errors/PathValidationError.h"
#include "core/model/BuildSettings.h"
#include "core/model/PathNormalizer.h"
#include "core/model/ReservedPathCheck.h"
#include "core/model/SizeLimits.h"
#include "helper/CallerFileAccess.h"
#include "helper/CommandLineLauncher.h"
#include "helper/FolderWalk.h"
#include "helper/HelperLog.h"
#include "helper/MountGuard.h"
#include "helper_protocol/FullDiskAccessSentinel.h"
#include "helper_protocol/MountPathRules.h"
#include "helper_protocol/TmpfsCommand.h"
#include "platform/FileSystemIdentity.h"
#include "platform/MountTable.h"
#include "platform/NoSymlinkOpen.h"
#include "platform/RootOnlyFolder.h"
#include "platform/UserspaceMountOptions.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>
#include <variant>

namespace tolvane::helper {
namespace {

const std::string kDescriptorPath = "/proc/self/fd/" + std::to_string(kPassedDescriptor);

constexpr std::int64_t kBytesPerMB = 1 << 20;

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The tools name the descriptor path they were given; the caller knows the folder by its path.
std::string withCallerPath(std::string text, const std::string& descriptorPath, const std::string& path) {
  for (std::size_t at = text.find(descriptorPath); at != std::string::npos;
       at = text.find(descriptorPath, at + path.size())) {
    text.replace(at, descriptorPath.size(), path);
  }
  return text;
}

void replaceDescriptorPath(CommandResult& result, const std::string& descriptorPath, const std::string& path) {
  result.stdoutText = withCallerPath(std::move(result.stdoutText), descriptorPath, path);
  result.stderrText = withCallerPath(std::move(result.stderrText), descriptorPath, path);
}

const std::string& outputOf(const CommandResult& result) {
  return result.stderrText.empty() ? result.stdoutText : result.stderrText;
}

std::optional<uid_t> parseUid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return static_cast<uid_t>(value);
}

// A tmpfs owned by root carries no "uid=" among its options: the kernel lists only a non-zero one.
std::optional<uid_t> ownerOf(const MountEntry& entry) {
  const auto text = entry.superOption("uid");
  return text ? parseUid(text) : std::optional<uid_t>(0);
}

// The last component of a path, as the folder walk reaches it ("" for "/").
std::string lastComponentOf(const std::string& path) {
  std::string trimmed = withoutTrailingSlash(path);
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file system as the log names it: device major:minor, root's birth time and mount id.
std::string describe(const platform::FileSystemIdentity& identity) {
  const auto device = static_cast<dev_t>(identity.device);
  std::string born = "unknown";
  if (identity.bornSeconds) {
    std::string nanoseconds = std::to_string(identity.bornNanoseconds);
    if (nanoseconds.size() < 9) nanoseconds.insert(0, 9 - nanoseconds.size(), '0');
    born = std::to_string(*identity.bornSeconds) + "." + nanoseconds;
  }
  return std::to_string(::major(device)) + ":" + std::to_string(::minor(device)) + " born " + born + " mount " +
         std::to_string(identity.mountId);
}

// Tells whether a mount's file system went away when its last reference was let go: inotify
// reports IN_UNMOUNT only then. A watch on a file system nobody holds any more is told at once.
class FileSystemEndWatch {
 public:
  explicit FileSystemEndWatch(int rootFd) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ && ::inotify_add_watch(fd_.get(), descriptorPath(rootFd).c_str(), IN_UNMOUNT) < 0) fd_.reset();
  }
  // None when it cannot be told.
  [[nodiscard]] std::optional<bool> ended() const {
    if (!fd_) return std::nullopt;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_UNMOUNT) return true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return false;
  }

 private:
  platform::UniqueFd fd_;
};

bool isMountRoot(const struct statx& sx) {
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return false;
}

MountReply refuseMount(const std::string& message) {
  HelperLog::error("mount rejected: " + message);
  return MountReply::failure(HelperErrorCode::failed, message);
}

CodeReply refuseUnmount(const std::string& message) {
  HelperLog::error("unmount rejected: " + message);
  return CodeReply::failure(HelperErrorCode::failed, message);
}

// The volumes of ours that belong to `uid`.
std::size_t volumesOf(uid_t uid) {
  std::size_t count = 0;
  for (const auto& entry : MountTable::current()) {
    if (entry.fileSystemType == "tmpfs" && entry.source == TmpfsCommand::volumeSource && ownerOf(entry) == uid) {
      ++count;
    }
  }
  return count;
}

// Root, or a member of the groups that administer the machine.
bool isAdministrator(const Caller& caller) {
  if (caller.isRoot()) return true;
  for (const char* name : {"sudo", "wheel"}) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) continue;
    if (caller.gid == found->gr_gid) return true;
    if (std::find(caller.groups.begin(), caller.groups.end(), found->gr_gid) != caller.groups.end()) return true;
  }
  return false;
}

MountReply refuseCreation(const std::string& path, const Caller& caller, int error) {
  // Root refused by the system is what the permission code is for; a user refused by the folder's
  // permissions is a plain refusal.
  if (caller.isRoot() && (error == EPERM || error == EACCES)) {
    HelperLog::error("createDirectory EPERM at " + path +
                     " -- root refused: security policy (AppArmor, SELinux) or a file system refusing root");
    return MountReply::failure(HelperErrorCode::fullDiskAccessRequired,
                               "Cannot create directory at " + path +
                                   ". The helper, although root, cannot reach it: a security policy such as " +
                                   "AppArmor or SELinux confines it, or a network or FUSE file system refuses root.");
  }
  return MountReply::failure(HelperErrorCode::failed,
                             "Failed to create mount point directory " + path + ": " + std::strerror(error));
}

// Root's folder: root mounts only where no one else can change the folder, the way to it or what it
// holds, so that no user can point the mount elsewhere or put their folder under it. Each missing
// folder is made on the one held before it and checked as it is held; a user's folder put at the
// name first makes the request fail rather than root's mount cover it.
std::variant<ReachedMountFolder, MountReply> reachRootsMountFolder(const std::string& path, const Caller& caller) {
  std::variant<platform::RootOnlyFolder, platform::ForeignControl> made;
  try {
    made = platform::makeRootOnlyFolder(path);
  } catch (const std::system_error& error) {
    return refuseCreation(path, caller, error.code().value());
  }
  if (auto* control = std::get_if<platform::ForeignControl>(&made)) {
    return refuseMount(PathValidationError::notRootsAlone(path, std::move(*control)).errorDescription());
  }
  auto& folder = std::get<platform::RootOnlyFolder>(made);
  ReachedMountFolder reached;
  reached.walk.parent = std::move(folder.parent);
  reached.walk.folder = std::move(folder.folder);
  reached.walk.created = std::move(folder.created);
  struct stat st {};
  if (!reached.walk.folder || ::fstat(reached.walk.folder.get(), &st) != 0) {
    return refuseMount("Cannot mount Tolvane at " + path + ". " + std::strerror(errno));
  }
  reached.root = VolumeRoot::of(st);
  return reached;
}

// The folder to mount over, opened as the caller without symbolic links (made when missing); a
// user's folder must be their own. The volume's root takes its owner, group and mode from the
// folder as the held descriptor shows it, never from the request or a path looked up again.
std::variant<ReachedMountFolder, MountReply> reachMountFolder(const std::string& path, const Caller& caller) {
  if (caller.isRoot()) {
    if (auto problem = TmpfsCommand::mountPathProblem(path)) return refuseMount(*problem);
    return reachRootsMountFolder(path, caller);
  }
  ReachedMountFolder reached;
  FolderWalk& walk = reached.walk;
  try {
    CallerFileAccess access(caller);
    if (auto problem = TmpfsCommand::mountPathProblem(path)) return refuseMount(*problem);
    walk = walkToFolder(path, true);
    if (!walk.failure) {
      struct stat st {};
      if (::fstat(walk.folder.get(), &st) != 0) {
        return refuseMount("Cannot mount Tolvane at " + path + ". " + std::strerror(errno));
      }
      if (st.st_uid != caller.uid) return refuseMount(MountPathRules::otherOwnerMessage(path));
      reached.root = VolumeRoot::of(st);
    }
  } catch (const std::system_error& error) {
    return refuseMount("Cannot mount Tolvane at " + path + ". " + error.what());
  }
  if (!walk.failure) return reached;

  switch (*walk.failure) {
    case FolderWalkFailure::symbolicLink: return refuseMount(MountPathRules::symbolicLinkMessage(path));
    case FolderWalkFailure::notDirectory:
      return refuseMount("Mount path is not a real directory (symlink or file): " + path);
    case FolderWalkFailure::createFailed: return refuseCreation(path, caller, walk.error);
    case FolderWalkFailure::openFailed:
      return refuseMount("Cannot mount Tolvane at " + path + ". " + std::strerror(walk.error));
  }
  return reached;
}

// Nothing is mounted at the path an unmount request names: done, unless the request names a file
// system that is still mounted, elsewhere (the way to it changed), which this request cannot reach.
struct NothingMounted {};

CodeReply nothingMountedAt(const std::string& path, const std::optional<platform::FileSystemIdentity>& expected) {
  if (expected) {
    if (const auto elsewhere = platform::mountPointOf(*expected)) {
      HelperLog::error("unmount: nothing is mounted at " + path + ", but the file system named is mounted at " +
                       *elsewhere);
      return refuseUnmount(MountPathRules::unmountOtherFileSystemMessage(path));
    }
  }
  HelperLog::error("unmount: " + path + " was not mounted, ignoring");
  return CodeReply::success();
}

// The path as an unmount request may name it. Root's as anyone's: whoever can rename a folder on
// the way can point a ".." elsewhere, as they could a link.
std::optional<CodeReply> authorizeUnmountPath(const std::string& path) {
  if (MountPathRules::hasControlCharacter(path)) {
    return refuseUnmount(MountPathRules::unmountControlCharacterMessage(path));
  }
  if (!isAbsolute(path)) return refuseUnmount("Mount path must be absolute: " + path);
  if (MountPathRules::hasParentComponent(path)) return refuseUnmount(MountPathRules::parentComponentMessage(path));
  return std::nullopt;
}

// The mount point itself is opened (as the caller, no symbolic link anywhere, root's request as
// anyone's) and everything is checked and done on that descriptor: a name swapped meanwhile
// changes nothing. The answer, when the request ends here.
std::variant<ReachedMountRoot, NothingMounted, CodeReply> reachMountRoot(const std::string& path,
                                                                         const Caller& caller) {
  const std::string target = withoutTrailingSlash(path);
  if (target == "/") {
    const auto info = TmpfsCommand::fileSystemInfo("/");
    return refuseUnmount("Refusing to unmount " + path + ": it is a " + (info ? info->typeName : "system") +
                         " volume, not a Tolvane");
  }
  const std::size_t slash = target.rfind('/');
  const std::string parent = slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return refuseUnmount("Mount path must be absolute: " + path);

  ReachedMountRoot reached;
  int openError = 0;
  try {
    CallerFileAccess access(caller);
    reached.walk = walkToFolder(parent, false);
    if (!reached.walk.failure) {
      reached.item.reset(openNoSymlinks(reached.walk.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW));
      if (!reached.item) openError = errno;
    }
  } catch (const std::system_error& error) {
    return refuseUnmount("Refusing to unmount " + path + ": " + error.what());
  }
  if (reached.walk.failure) {
    switch (*reached.walk.failure) {
      case FolderWalkFailure::symbolicLink: return refuseUnmount(MountPathRules::unmountSymbolicLinkMessage(path));
      case FolderWalkFailure::notDirectory: return NothingMounted{};
      case FolderWalkFailure::createFailed:
      case FolderWalkFailure::openFailed:
        if (reached.walk.error == ENOENT) return NothingMounted{};
        return refuseUnmount("Refusing to unmount " + path + ": " + std::strerror(reached.walk.error));
    }
  }
  if (!reached.item) {
    if (openError == ENOENT || openError == ENOTDIR) return NothingMounted{};
    if (openError == ELOOP) return refuseUnmount(MountPathRules::unmountSymbolicLinkMessage(path));
    return refuseUnmount("Refusing to unmount " + path + ": " + std::strerror(openError));
  }
  return reached;
}

// The mount whose root `item` is, when it is a volume of ours the caller may unmount, is the file
// system the request names (if it names one) and holds no other mount; else the answer.
std::variant<MountEntry, NothingMounted, CodeReply> ownVolumeAt(
    const std::string& path, int item, const Caller& caller,
    const std::optional<platform::FileSystemIdentity>& expected) {
  struct statx sx {};
  if (::statx(item, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) {
    return refuseUnmount("Refusing to unmount " + path + ": " + std::strerror(errno));
  }
  if (S_ISLNK(sx.stx_mode)) return refuseUnmount(MountPathRules::unmountSymbolicLinkMessage(path));
  if (!isMountRoot(sx)) return NothingMounted{};
  if (expected) {
    const auto there = platform::FileSystemIdentity::ofMountRoot(item);
    if (!there || !there->sameFileSystem(*expected)) {
      return refuseUnmount(MountPathRules::unmountOtherFileSystemMessage(path));
    }
  }

  auto entry = (sx.stx_mask & STATX_MNT_ID) ? MountTable::entryWithId(sx.stx_mnt_id) : std::nullopt;
  if (!entry) return refuseUnmount("Refusing to unmount " + path + ": its mount cannot be found");
  if (entry->fileSystemType != "tmpfs") {
    return refuseUnmount("Refusing to unmount " + path + ": it is a " + entry->fileSystemType +
                         " volume, not a Tolvane");
  }
  if (entry->source != TmpfsCommand::volumeSource) return refuseUnmount(MountPathRules::unmountNotOursMessage(path));
  if (!caller.isRoot() && ownerOf(*entry) != caller.uid) {
    return refuseUnmount(MountPathRules::unmountOtherOwnerMessage(path));
  }
  // Detaching a volume detaches what is mounted inside it too; those go first, on their own.
  for (const auto& inner : MountTable::current()) {
    if (inner.parentId == entry->mountId) {
      return refuseUnmount(MountPathRules::unmountHoldsOthersMessage(path, inner.mountPoint));
    }
  }
  return std::move(*entry);
}

}  // namespace

HelperServiceSettings HelperServiceSettings::installed() {
  HelperServiceSettings settings;
  settings.mountProgram = std::string(TmpfsCommand::mountExecutablePath);
  settings.unmountProgram = std::string(TmpfsCommand::unmountExecutablePath);
  settings.toolDirectory = CommandLineLauncher::toolDirectory();
  settings.launcherDirectory = std::string(CommandLineLauncher::installDirectory);
  for (auto path : FullDiskAccessSentinel::paths) settings.fullDiskAccessSentinels.emplace_back(path);
  settings.physicalMemoryBytes = SizeLimits::physicalMemoryBytes();
  settings.maxVolumesPerUser = static_cast<std::size_t>(EnvironmentVariables::HELPER_MAX_VOLUMES_PER_USER);
  return settings;
}

HelperService::HelperService(HelperServiceSettings settings, ProcessRunner& runner)
    : settings_(std::move(settings)), runner_(runner) {}

MountReply HelperService::mount(const MountRequest& request, const Caller& caller) {
  // HelperLog escapes every line itself; escaping the path here too would double its backslashes.
  HelperLog::info("mount called: path=" + request.mountPath + " size=" + std::to_string(request.sizeInMB) +
                  "m nobrowse=" + (request.nobrowse ? "1" : "0") + " uid=" + std::to_string(caller.uid));
  if (auto refusal = authorizeMount(request, caller)) return std::move(*refusal);

  std::lock_guard lock(mountOperations_);
  if (auto refusal = refuseOverVolumeLimit(request.mountPath, caller)) return std::move(*refusal);
  auto reached = reachMountFolder(request.mountPath, caller);
  if (auto* refusal = std::get_if<MountReply>(&reached)) return std::move(*refusal);
  ReachedMountFolder& folder = std::get<ReachedMountFolder>(reached);
  for (const auto& made : folder.walk.created) HelperLog::info("createDirectory: made " + made);

  CommandResult result = runMountCommand(request, folder);
  return interpretMountResult(result, folder, request.mountPath, caller, request.nobrowse);
}

std::optional<MountReply> HelperService::authorizeMount(const MountRequest& request, const Caller& caller) const {
  const std::string& path = request.mountPath;
  // Before any rule: the rules read the whole text, the system calls would stop at a NUL.
  if (MountPathRules::hasControlCharacter(path)) return refuseMount(MountPathRules::controlCharacterMessage(path));
  if (MountPathRules::hasNul(request.volumeName)) return refuseMount(MountPathRules::volumeNameNulMessage(path));

  if (ReservedPathCheck::isReservedLocation(path)) {
    HelperLog::error("mount rejected: " + path +
                     " is inside a directory tree reserved for sandboxed apps (Flatpak or Snap)");
    return MountReply::failure(HelperErrorCode::reservedLocation,
                               "Cannot mount Tolvane at " + path + ". " +
                                   "This location is reserved for sandboxed apps (Flatpak or Snap) and cannot be "
                                   "used as a mount point.");
  }
  // tmpfs reads size=0 as "no limit": a missing or bad size must never reach mount.
  if (request.sizeInMB <= 0) {
    return refuseMount("Cannot mount Tolvane at " + path + ". The size must be at least 1 MB (asked for " +
                       std::to_string(request.sizeInMB) + " MB).");
  }
  // The kernel takes the size in MB and multiplies without a check: 2^44 MB wraps to "no limit".
  const std::int64_t maximumMB = SizeLimits::maximumSizeMB(settings_.physicalMemoryBytes);
  std::int64_t requestedBytes = 0;
  if (__builtin_mul_overflow(request.sizeInMB, kBytesPerMB, &requestedBytes) ||
      requestedBytes > maximumMB * kBytesPerMB) {
    return refuseMount("Cannot mount Tolvane at " + path + ". The size must be at most " + std::to_string(maximumMB) +
                       " MB, 75% of physical RAM (asked for " + std::to_string(request.sizeInMB) + " MB).");
  }
  if (!caller.isRoot()) {
    if (!isAbsolute(path)) return refuseMount("Mount path must be absolute: " + path);
    if (MountPathRules::hasParentComponent(path)) return refuseMount(MountPathRules::parentComponentMessage(path));
    if (MountPathRules::isSystemLocation(path)) return refuseMount(MountPathRules::systemLocationMessage(path));
  }
  return std::nullopt;
}

std::optional<MountReply> HelperService::refuseOverVolumeLimit(const std::string& path, const Caller& caller) const {
  if (caller.isRoot() || volumesOf(caller.uid) < settings_.maxVolumesPerUser) return std::nullopt;
  return refuseMount("Cannot mount Tolvane at " + path + ". You already have " +
                     std::to_string(settings_.maxVolumesPerUser) +
                     " volumes mounted, the most one user may have; unmount one first.");
}

CommandResult HelperService::runMountCommand(const MountRequest& request, const ReachedMountFolder& folder) {
  const std::string& path = request.mountPath;
  auto result = runCommand(
      runner_, settings_.mountProgram,
      TmpfsCommand::mountArgumentsOntoDescriptor(request.sizeInMB, kDescriptorPath, request.nobrowse, folder.root),
      folder.walk.folder.get());
  replaceDescriptorPath(result, kDescriptorPath, path);
  return result;
}

MountReply HelperService::interpretMountResult(const CommandResult& result, ReachedMountFolder& folder,
                                               const std::string& path, const Caller& caller, bool hidden) {
  if (result.status == 0) {
    HelperLog::info("mounted tmpfs at " + path + " for uid " + std::to_string(folder.root.uid));
    takeNewMount(folder, path, caller, hidden);
    return MountReply::success(path);
  }
  if (TmpfsCommand::isPermissionDenied(result.status, result.stderrText)) {
    HelperLog::error("mount -t tmpfs EPERM at " + path +
                     " -- root refused: security policy (AppArmor, SELinux) or a file system refusing root");
    return MountReply::failure(HelperErrorCode::fullDiskAccessRequired,
                               "Cannot mount Tolvane at " + path + ". The helper, although root, cannot reach it: " +
                                   "a security policy such as AppArmor or SELinux confines it, or a network or FUSE " +
                                   "file system refuses root.");
  }
  return MountReply::failure(HelperErrorCode::failed,
                             "mount -t tmpfs failed (exit " + std::to_string(result.status) + "): " + outputOf(result));
}

void HelperService::takeNewMount(ReachedMountFolder& mountFolder, const std::string& path, const Caller& caller,
                                 bool hidden) {
  FolderWalk& walk = mountFolder.walk;
  // The mount sits on the held folder; its root is reached by name from the held parent (as the
  // caller, without symbolic links), and guarded only when it covers that very folder.
  struct statx folder {};
  if (!walk.parent || ::statx(walk.folder.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &folder) != 0) {
    HelperLog::error("guard: " + path + " has no held folder to guard it by");
    return;
  }
  platform::UniqueFd root;
  try {
    CallerFileAccess access(caller);
    root.reset(openNoSymlinks(walk.parent.get(), lastComponentOf(path).c_str(), O_PATH | O_DIRECTORY));
  } catch (const std::system_error& error) {
    HelperLog::error("guard: cannot reach " + path + ": " + error.what());
    return;
  }
  struct statx sx {};
  const bool reached = root && ::statx(root.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 &&
                       (sx.stx_mask & STATX_MNT_ID) && isMountRoot(sx);
  const auto entry = reached ? MountTable::entryWithId(sx.stx_mnt_id) : std::nullopt;
  if (!entry || entry->source != TmpfsCommand::volumeSource || entry->parentId != folder.stx_mnt_id ||
      ownerOf(*entry) != mountFolder.root.uid) {
    HelperLog::error("guard: the new mount at " + path + " cannot be reached from its folder");
    return;
  }
  // Whatever an earlier mount there left behind goes first.
  if (auto error = platform::UserspaceMountOptions::forget(entry->mountPoint)) HelperLog::error(*error);
  if (hidden) {
    if (auto error = platform::UserspaceMountOptions::record(entry->mountPoint, std::string(TmpfsCommand::volumeSource),
                                                             std::string(TmpfsCommand::hideOption))) {
      HelperLog::error(*error);
    }
  }
  if (guard_ && !guard_->guard(std::move(root), std::move(walk.parent), entry->mountPoint, caller.uid,
                               FolderIdentity{::makedev(folder.stx_dev_major, folder.stx_dev_minor), folder.stx_ino,
                                              folder.stx_uid})) {
    HelperLog::error("guard: " + path + " is not guarded");
  }
}

CodeReply HelperService::unmount(const std::string& path, const Caller& caller,
                                 const std::optional<platform::FileSystemIdentity>& expected) {
  HelperLog::info("unmount called: path=" + path + " uid=" + std::to_string(caller.uid) +
                  (expected ? " fileSystem=" + describe(*expected) : ""));
  if (auto refusal = authorizeUnmountPath(path)) return std::move(*refusal);

  std::lock_guard lock(mountOperations_);
  auto reached = reachMountRoot(path, caller);
  if (auto* answer = std::get_if<CodeReply>(&reached)) return std::move(*answer);
  if (std::holds_alternative<NothingMounted>(reached)) return nothingMountedAt(path, expected);
  ReachedMountRoot& root = std::get<ReachedMountRoot>(reached);
  auto volume = ownVolumeAt(path, root.item.get(), caller, expected);
  if (auto* answer = std::get_if<CodeReply>(&volume)) return std::move(*answer);
  if (std::holds_alternative<NothingMounted>(volume)) return nothingMountedAt(path, expected);
  return detachVolume(path, std::move(root), std::get<MountEntry>(volume));
}

CodeReply HelperService::detachVolume(const std::string& path, ReachedMountRoot root, const MountEntry& entry) {
  // Our own guard would keep the volume alive: let go of it first (the mount the held root lies
  // on, not whatever carries its id in the table).
  std::optional<uid_t> requester;
  if (guard_) {
    requester =
        guard_->release(MountKey::of(root.item.get()).value_or(MountKey{entry.mountId, std::nullopt, entry.device}));
  }
  // The held descriptor pins the mount, so a plain umount of it would always be busy: it is
  // detached, and the file system ends with our descriptor unless someone else still uses it.
  const FileSystemEndWatch end(root.item.get());
  if (::umount2(descriptorPath(root.item.get()).c_str(), MNT_DETACH) != 0) {
    const int error = errno;
    if (guard_) guard_->guard(std::move(root.item), std::move(root.walk.folder), entry.mountPoint, requester);
    return CodeReply::failure(HelperErrorCode::failed, "umount failed for " + path + ": " + std::strerror(error));
  }
  root.item.reset();
  if (auto error = platform::UserspaceMountOptions::forget(entry.mountPoint)) HelperLog::error(*error);
  if (end.ended() == false) {
    HelperLog::info("unmount: " + path +
                    " is busy, detaching it lazily; its memory is freed once the last program "
                    "using it lets go");
  }
  return CodeReply::success();
}

FullDiskAccessReply HelperService::probeFullDiskAccess() {
  HelperLog::info("root access probe called");
  for (const auto& path : settings_.fullDiskAccessSentinels) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      HelperLog::info("root access probe: " + path + " opened -- granted");
      return {true, std::nullopt};
    }
    const int error = errno;
    if (error == EPERM || error == EACCES) {
      HelperLog::info("root access probe: " + path + " errno=" + std::to_string(error) + " -- not granted");
      return {false, std::nullopt};
    }
    if (error != ENOENT) HelperLog::error("root access probe: " + path + " unexpected errno=" + std::to_string(error));
  }
  return {false, "Root access probe could not reach any sentinel path."};
}

CodeReply HelperService::installCommandLineLauncher(const Caller& caller) {
  HelperLog::info("installCommandLineLauncher called: uid=" + std::to_string(caller.uid));
  // It writes into a system folder for every user: an administrator's request only.
  if (!isAdministrator(caller)) {
    HelperLog::error("installCommandLineLauncher refused for uid " + std::to_string(caller.uid));
    return CodeReply::failure(HelperErrorCode::failed, std::string(kLauncherAdministratorsOnly));
  }
  if (auto error = CommandLineLauncher::install(settings_.toolDirectory, settings_.launcherDirectory)) {
    HelperLog::error("installCommandLineLauncher failed: " + *error);
    return CodeReply::failure(HelperErrorCode::failed, *error);
  }
  return CodeReply::success();
}

std::optional<std::string> HelperService::migrateLegacyLauncher() {
  return CommandLineLauncher::migrateLegacyLauncher(settings_.toolDirectory, settings_.launcherDirectory);
}

nlohmann::json HelperService::handle(const HelperRequest& request, const Caller& caller) {
  switch (request.operation) {
    case HelperOperation::mount: return encodeMountReply(mount(*request.mountRequest, caller));
    case HelperOperation::unmount:
      return encodeCodeReply(unmount(request.mountPath, caller, request.expectedFileSystem));
    case HelperOperation::ping: return encodePingReply();
    case HelperOperation::probeFullDiskAccess: return encodeFullDiskAccessReply(probeFullDiskAccess());
    case HelperOperation::installCommandLineLauncher: return encodeCodeReply(installCommandLineLauncher(caller));
  }
  return encodePingReply();
}

}  // namespace tolvane::helper
