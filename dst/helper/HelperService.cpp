/*
 * Carries out the requests: it mounts and unmounts tmpfs volumes, probes for Full Disk Access and
 * installs the command-line launcher. handle() dispatches a decoded request to its method and
 * encodes the reply. Mount and unmount first check the path, then walk to a folder and keep it
 * open, and run the external program against that held descriptor, so a path renamed in between
 * cannot redirect it. One mutex covers both from the walk to the final guard update; the other
 * operations do not take it and can answer meanwhile.
 */
#include "helper/HelperService.h"

#include "helper/CallerFileAccess.h"
#include "helper/FolderWalk.h"
#include "helper/HelperLog.h"
#include "helper/MountGuard.h"
#include "helper_protocol/CommandLineLauncher.h"
#include "helper_protocol/FullDiskAccessSentinel.h"
#include "helper_protocol/MountPathRules.h"
#include "helper_protocol/MountTable.h"
#include "helper_protocol/ReservedPathCheck.h"
#include "helper_protocol/TmpfsCommand.h"
#include "core/model/PathNormalizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace tolvane::helper {
namespace {

const std::string kDescriptorPath = "/proc/self/fd/" + std::to_string(kPassedDescriptor);

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The tools name the descriptor path they were given; the caller knows the folder by its path.
std::string withCallerPath(std::string text, const std::string& descriptorPath, const std::string& path) {
  // With path /home/a/T, "/proc/self/fd/3: busy" becomes "/home/a/T: busy". The search goes on
  // behind the inserted path, so a path that itself contains the descriptor text is not replaced
  // over and over.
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

// Returns a reference into the result, which must outlive its use. Standard output serves when the
// tool wrote nothing to standard error.
const std::string& outputOf(const CommandResult& result) {
  return result.stderrText.empty() ? result.stdoutText : result.stderrText;
}

// The whole text must be a decimal number: "1000" gives 1000, while "1000x" and an empty text give
// none.
std::optional<uid_t> parseUid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return static_cast<uid_t>(value);
}

// statx of `name` in the held parent, a final symbolic link not followed.
std::optional<struct statx> statIn(int parentFd, const std::string& name, int& error) {
  struct statx sx {};
  // The mount id is asked for together with the basic fields, so type, mount state and id come
  // from one look at the same item. `error` is written on failure only.
  if (::statx(parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) !=
      0) {
    error = errno;
    return std::nullopt;
  }
  return sx;
}

// The mask tells whether the attribute is supported at all; where it is not, the answer is no.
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

// Nothing to unmount counts as success, so a repeated unmount request does not fail.
CodeReply notMounted(const std::string& path) {
  HelperLog::error("unmount: " + path + " was not mounted, ignoring");
  return CodeReply::success();
}

}  // namespace

// Takes the tool paths, directories and sentinel list from the shared definitions; runDaemon
// overrides single fields afterwards.
HelperServiceSettings HelperServiceSettings::installed() {
  HelperServiceSettings settings;
  settings.mountProgram = std::string(TmpfsCommand::mountExecutablePath);
  settings.unmountProgram = std::string(TmpfsCommand::unmountExecutablePath);
  settings.toolDirectory = CommandLineLauncher::toolDirectory();
  settings.launcherDirectory = std::string(CommandLineLauncher::installDirectory);
  for (auto path : FullDiskAccessSentinel::paths) settings.fullDiskAccessSentinels.emplace_back(path);
  return settings;
}

HelperService::HelperService(HelperServiceSettings settings, CommandRunning& runner)
    : settings_(std::move(settings)), runner_(runner) {}

// Refuses on the text of the path and the size first, then walks to the folder, then runs mount.
// The reserved-location and size checks hold for root too.
MountReply HelperService::mount(const MountRequest& request, const Caller& caller) {
  const std::string& path = request.mountPath;
  HelperLog::info("mount called: path=" + path + " size=" + std::to_string(request.sizeInMB) +
                  "m nobrowse=" + (request.nobrowse ? "1" : "0") + " uid=" + std::to_string(caller.uid));

  if (ReservedPathCheck::isReservedLocation(path)) {
    HelperLog::error("mount rejected: " + path + " is inside a macOS-reserved directory tree");
    return MountReply::failure(HelperErrorCode::reservedLocation,
                               "Cannot mount Tolvane at " + path + ". " +
                                   "This location is reserved by macOS for app sandboxes and cannot be used as a "
                                   "mount point.");
  }
  // tmpfs reads size=0 as "no limit": a missing or bad size must never reach mount.
  if (request.sizeInMB <= 0) {
    return refuseMount("Cannot mount Tolvane at " + path + ". The size must be at least 1 MB (asked for " +
                       std::to_string(request.sizeInMB) + " MB).");
  }
  // These checks look at the text alone and spare root; the walk and the owner check below look at
  // the real folder.
  if (!caller.isRoot()) {
    if (!isAbsolute(path)) return refuseMount("Mount path must be absolute: " + path);
    if (MountPathRules::hasParentComponent(path)) return refuseMount(MountPathRules::parentComponentMessage(path));
    if (MountPathRules::isSystemLocation(path)) return refuseMount(MountPathRules::systemLocationMessage(path));
  }

  // Held while the mount program runs, so a second mount or unmount cannot slip in between the
  // walk, the command and the guard.
  std::lock_guard lock(mountOperations_);
  FolderWalk walk;
  try {
    // Lives only inside this try block: the walk and the owner check run under it, the mount
    // program after it has ended.
    CallerFileAccess access(caller);
    if (auto problem = TmpfsCommand::mountPathProblem(path)) return refuseMount(*problem);
    // The true asks the walk to create missing folders; unmount passes false there.
    walk = walkToFolder(path, true, caller.isRoot());
    if (!walk.failure && !caller.isRoot()) {
      struct stat st {};
      // The owner is read from the open descriptor, so it belongs to the very folder that is
      // mounted over, whatever the path names by then.
      if (::fstat(walk.folder.get(), &st) != 0) {
        return refuseMount("Cannot mount Tolvane at " + path + ". " + std::strerror(errno));
      }
      if (st.st_uid != caller.uid) return refuseMount(MountPathRules::otherOwnerMessage(path));
    }
  } catch (const std::system_error& error) {
    return refuseMount("Cannot mount Tolvane at " + path + ". " + error.what());
  }

  // Each kind of failure gets its own message; walk.error holds the errno where a system call was
  // refused.
  if (walk.failure) {
    switch (*walk.failure) {
      case FolderWalkFailure::symbolicLink:
        return refuseMount(MountPathRules::symbolicLinkMessage(path));
      case FolderWalkFailure::notDirectory:
        return refuseMount("Mount path is not a real directory (symlink or file): " + path);
      case FolderWalkFailure::createFailed:
        // Root refused by the system is what the permission code is for; a user refused by the
        // folder's permissions is a plain refusal.
        if (caller.isRoot() && (walk.error == EPERM || walk.error == EACCES)) {
          HelperLog::error("createDirectory EPERM at " + path + " -- TCC-protected path, FDA required");
          return MountReply::failure(HelperErrorCode::fullDiskAccessRequired,
                                     "Cannot create directory at " + path + ". Full Disk Access is required.");
        }
        return MountReply::failure(HelperErrorCode::failed, "Failed to create mount point directory " + path + ": " +
                                                                std::strerror(walk.error));
      case FolderWalkFailure::openFailed:
        return refuseMount("Cannot mount Tolvane at " + path + ". " + std::strerror(walk.error));
    }
  }
  for (const auto& folder : walk.created) HelperLog::info("createDirectory: made " + folder);

  // The child receives the held folder as descriptor 3 and mounts onto /proc/self/fd/3, so the
  // path is not looked up a second time.
  auto result = runner_.run(
      settings_.mountProgram,
      TmpfsCommand::mountArgumentsOntoDescriptor(request.sizeInMB, kDescriptorPath, request.nobrowse, caller.uid,
                                                 caller.gid),
      walk.folder.get());
  replaceDescriptorPath(result, kDescriptorPath, path);
  if (result.status == 0) {
    HelperLog::info("mounted tmpfs at " + path + " for uid " + std::to_string(caller.uid));
    // The guard starts only after a successful mount and still under the lock, so an unmount
    // cannot run before it is in place.
    if (guard_) guard_->guard(path);
    return MountReply::success(path);
  }
  // Kept apart from other failures by its code, so the client can tell a missing permission from a
  // mount that went wrong.
  if (TmpfsCommand::isPermissionDenied(result.status, result.stderrText)) {
    HelperLog::error("mount -t tmpfs EPERM at " + path + " -- TCC-protected path, FDA required");
    return MountReply::failure(HelperErrorCode::fullDiskAccessRequired,
                               "Cannot mount Tolvane at " + path + ". Full Disk Access is required.");
  }
  return MountReply::failure(HelperErrorCode::failed,
                             "mount -t tmpfs failed (exit " + std::to_string(result.status) + "): " + outputOf(result));
}

// Finds the mount through its held parent folder, proves that it is one of our tmpfs volumes and
// belongs to the caller, and only then runs umount. The reply rests on a fresh look at the mount
// point, not on the exit status alone.
CodeReply HelperService::unmount(const std::string& path, const Caller& caller) {
  HelperLog::info("unmount called: path=" + path + " uid=" + std::to_string(caller.uid));
  if (!isAbsolute(path)) return refuseUnmount("Mount path must be absolute: " + path);
  if (!caller.isRoot() && MountPathRules::hasParentComponent(path)) {
    return refuseUnmount(MountPathRules::parentComponentMessage(path));
  }

  std::lock_guard lock(mountOperations_);
  std::string target = withoutTrailingSlash(path);
  // Other callers keep the path as typed, and a symbolic link in it is refused further down.
  if (caller.isRoot()) {
    // Root may name a mount through a symbolic link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // Only a missing path ends here as not mounted. After any other error the typed path is kept,
    // and the walk below decides.
    if (!resolved && errno == ENOENT) return notMounted(path);
    if (resolved) target = resolved.get();
  }
  if (target == "/") {
    const auto info = TmpfsCommand::fileSystemInfo("/");
    return refuseUnmount("Refusing to unmount " + path + ": it is a " + (info ? info->typeName : "system") +
                         " volume, not a Tolvane");
  }
  // "/home/a/T" splits into the parent "/home/a" and the name "T"; for "/T" the slash is at 0, so
  // the parent has to be spelled out as "/".
  const std::size_t slash = target.rfind('/');
  const std::string parent = slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = target.substr(slash + 1);
  // "." and ".." name no entry of the parent, so the mount found through them would not be the
  // child that the rest of this method works on.
  if (name.empty() || name == "." || name == "..") return refuseUnmount("Mount path must be absolute: " + path);

  // The parent is held and not the mount point itself, because an open descriptor inside the
  // volume would make umount report it busy.
  FolderWalk walk;
  std::optional<struct statx> item;
  int statError = 0;
  try {
    CallerFileAccess access(caller);
    // Nothing is created here: a missing folder means there is nothing to unmount.
    walk = walkToFolder(parent, false, false);
    if (!walk.failure) item = statIn(walk.folder.get(), name, statError);
  } catch (const std::system_error& error) {
    return refuseUnmount("Refusing to unmount " + path + ": " + error.what());
  }
  if (walk.failure) {
    switch (*walk.failure) {
      case FolderWalkFailure::symbolicLink:
        return refuseUnmount(MountPathRules::unmountSymbolicLinkMessage(path));
      case FolderWalkFailure::notDirectory:
        return notMounted(path);
      case FolderWalkFailure::createFailed:
      case FolderWalkFailure::openFailed:
        if (walk.error == ENOENT) return notMounted(path);
        return refuseUnmount("Refusing to unmount " + path + ": " + std::strerror(walk.error));
    }
  }
  if (!item) {
    if (statError == ENOENT) return notMounted(path);
    return refuseUnmount("Refusing to unmount " + path + ": " + std::strerror(statError));
  }
  // Tested before the mount check, since the stat did not follow the link and describes the link
  // itself.
  if (S_ISLNK(item->stx_mode)) return refuseUnmount(MountPathRules::unmountSymbolicLinkMessage(path));
  if (!isMountRoot(*item)) return notMounted(path);

  // Looking up by mount id finds the exact mount that was examined, even when several are stacked
  // on one path. The mask shows whether the kernel filled the id in.
  const auto entry = (item->stx_mask & STATX_MNT_ID) ? MountTable::entryWithId(item->stx_mnt_id) : std::nullopt;
  if (!entry) return refuseUnmount("Refusing to unmount " + path + ": its mount cannot be found");
  if (entry->fileSystemType != "tmpfs") {
    return refuseUnmount("Refusing to unmount " + path + ": it is a " + entry->fileSystemType +
                         " volume, not a Tolvane");
  }
  // The type alone is not enough, as the system has tmpfs mounts of its own; the source name marks
  // ours.
  if (entry->source != TmpfsCommand::volumeSource) return refuseUnmount(MountPathRules::unmountNotOursMessage(path));
  // The uid mount option tells the owner: with uid=1000 caller 1000 passes and caller 1001 is
  // refused. A missing or unreadable option counts as 0, which keeps ordinary users out.
  if (!caller.isRoot() && parseUid(entry->superOption("uid")).value_or(0) != caller.uid) {
    return refuseUnmount(MountPathRules::unmountOtherOwnerMessage(path));
  }

  // Our own guard would make the volume busy: let go of it first.
  if (guard_) guard_->release(entry->mountId);
  // The parent stays held, and the mount point itself cannot be renamed or replaced while mounted.
  const std::string descriptorPath = kDescriptorPath + "/" + name;
  // The child reaches the mount as /proc/self/fd/3/ plus the name, below the held parent.
  auto result = runner_.run(settings_.unmountProgram,
                            TmpfsCommand::unmountArgumentsOntoDescriptor(descriptorPath, false), walk.folder.get());
  // The true in the second run asks for a lazy unmount: the volume leaves the folder tree at once,
  // and the kernel frees it when its last user is done. Other failures are not retried.
  if (result.status != 0 && TmpfsCommand::isBusyMessage(result.stderrText + "\n" + result.stdoutText)) {
    HelperLog::info("unmount: " + path + " is busy, detaching it lazily");
    result = runner_.run(settings_.unmountProgram, TmpfsCommand::unmountArgumentsOntoDescriptor(descriptorPath, true),
                         walk.folder.get());
  }
  // The whole descriptor path with the name is replaced, so the caller does not see the name
  // twice.
  replaceDescriptorPath(result, descriptorPath, path);

  int error = 0;
  // An entry that can no longer be examined counts as not mounted. A further mount below the
  // removed one still shows as a mount root, and so as still mounted.
  const auto after = statIn(walk.folder.get(), name, error);
  const bool stillMounted = after && !S_ISLNK(after->stx_mode) && isMountRoot(*after);
  // The guard was released before the attempt and must come back if a mount is still there. It
  // takes the mount table's path, since root may have come through a link.
  if (stillMounted && guard_) guard_->guard(entry->mountPoint);
  if (result.status == 0) {
    if (!stillMounted) return CodeReply::success();
    HelperLog::error("unmount: umount exited 0 but " + path + " is still a mount point");
    return CodeReply::failure(HelperErrorCode::failed,
                              "umount exited 0 for " + path + ", but it is still a live mount point");
  }
  // The volume may have gone between the check and the command; if the fresh look agrees, that is
  // a success like any other missing mount.
  if (TmpfsCommand::isNotMountedMessage(result.stderrText + "\n" + result.stdoutText)) {
    if (!stillMounted) return notMounted(path);
    HelperLog::error("unmount: umount reported not-mounted but " + path + " is still a mount point");
    return CodeReply::failure(HelperErrorCode::failed,
                              "umount reported " + path + " not mounted, but it is still a live mount point");
  }
  return CodeReply::failure(HelperErrorCode::failed, "umount failed for " + path + " (exit " +
                                                         std::to_string(result.status) + "): " + outputOf(result));
}

// The first sentinel that gives a clear answer decides: opened means granted, EPERM or EACCES
// means not granted. A reply with a message means that no sentinel settled the question, unlike a
// plain no.
FullDiskAccessReply HelperService::probeFullDiskAccess() {
  HelperLog::info("probeFullDiskAccess called");
  for (const auto& path : settings_.fullDiskAccessSentinels) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      HelperLog::info("FDA probe: " + path + " opened -- granted");
      return {true, std::nullopt};
    }
    // Saved at once, because the logging calls that follow may change errno.
    const int error = errno;
    if (error == EPERM || error == EACCES) {
      HelperLog::info("FDA probe: " + path + " errno=" + std::to_string(error) + " -- not granted");
      return {false, std::nullopt};
    }
    // A sentinel that does not exist is skipped silently; any other error is logged, and the next
    // path is tried.
    if (error != ENOENT) HelperLog::error("FDA probe: " + path + " unexpected errno=" + std::to_string(error));
  }
  return {false, "Full Disk Access probe could not reach any sentinel path."};
}

CodeReply HelperService::installCommandLineLauncher() {
  HelperLog::info("installCommandLineLauncher called");
  if (auto error = CommandLineLauncher::install(settings_.toolDirectory, settings_.launcherDirectory)) {
    HelperLog::error("installCommandLineLauncher failed: " + *error);
    return CodeReply::failure(HelperErrorCode::failed, *error);
  }
  return CodeReply::success();
}

// Uses the same two directories as the install, so an overridden launcher directory applies to
// both. Returns the error text, or none on success.
std::optional<std::string> HelperService::migrateLegacyLauncher() {
  return CommandLineLauncher::migrateLegacyLauncher(settings_.toolDirectory, settings_.launcherDirectory);
}

nlohmann::json HelperService::handle(const HelperRequest& request, const Caller& caller) {
  switch (request.operation) {
    case HelperOperation::mount:
      // A mount operation must come with mountRequest filled in; the other operations do not read
      // it.
      return encodeMountReply(mount(*request.mountRequest, caller));
    case HelperOperation::unmount:
      return encodeCodeReply(unmount(request.mountPath, caller));
    case HelperOperation::ping:
      return encodePingReply();
    case HelperOperation::probeFullDiskAccess:
      return encodeFullDiskAccessReply(probeFullDiskAccess());
    case HelperOperation::installCommandLineLauncher:
      return encodeCodeReply(installCommandLineLauncher());
  }
  // Reached only by an operation value outside the named ones, which is answered like a ping.
  return encodePingReply();
}

}  // namespace tolvane::helper
