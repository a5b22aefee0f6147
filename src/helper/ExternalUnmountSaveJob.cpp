/*
 * Saves one volume's content in a child process and reports the result as an exit status.
 * Privileges are dropped first, so that the data directory, the claim and the repository are
 * reached as the user. Then run takes the claim, finds the volume, checks its source, saves,
 * records the time and gives the claim back. Mounted and detached volumes share this path; they
 * differ in the source check, the action handed to save and the status of a job that saves
 * nothing.
 */
#include "helper/ExternalUnmountSaveJob.h"

#include "core/errors/SyncError.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "helper/PrivilegeDrop.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "observability/TolvaneError.h"
#include "platform/MountPointProbe.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

namespace tolvane::helper {
namespace {

// An error with a description of its own gives that; one without it, or of another type, gives
// what().
std::string describe(const std::exception& error) {
  if (const auto* tolvane = dynamic_cast<const TolvaneError*>(&error)) return tolvane->errorDescription().value_or(error.what());
  return error.what();
}

}  // namespace

ExternalUnmountSaveJob::Collaborators ExternalUnmountSaveJob::standard(
    std::function<void(const ExternalUnmountSaveRequest&, const std::string&, const Volume&, const VolumeAction&)> save) {
  return Collaborators{
      .dropPrivileges = dropPrivileges,
      .dataDirectory = [] { return AppSupportLocator::rootDirectory(); },
      .repository = [](const std::string& root) -> std::unique_ptr<VolumeRepository> {
        return std::make_unique<SQLite3VolumeRepository>(SQLite3VolumeRepository::inDirectory(root));
      },
      .isMountPoint = MountPointProbe::isMountPoint,
      .save = std::move(save),
      .unmount =
          [](const Volume& volume) {
            // The transport is made when the action is called, so a detached job, which hands
            // checkFolder to save instead, opens none here.
            auto transport =
                std::make_shared<LiveXPCTransport>(LiveXPCTransport::toHelper(LiveXPCTransport::Seconds(30.0)));
            TmpfsXPCVolumeBackend(transport).unmount(volume);
          },
      .sourceProblem = detachedSourceProblem,
      .checkFolder = checkPlainFolder,
      .now = [] { return nowTimestamp(); }};
}

// The checks look at the descriptor and not at a path, so nothing renamed or linked meanwhile can
// change what they judge. A closed descriptor 3 gives "descriptor 3: " and the errno text.
std::optional<std::string> ExternalUnmountSaveJob::detachedSourceProblem(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return std::string("descriptor ") + std::to_string(descriptor) + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "descriptor " + std::to_string(descriptor) + " is not a directory";
  struct statfs fs {};
  if (::fstatfs(descriptor, &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    return "descriptor " + std::to_string(descriptor) + " is not on a tmpfs";
  }
  // Only this process reads it; the programs it starts get it as their working directory.
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return std::nullopt;
}

// lstat does not follow a link, so a symbolic link fails the directory test even when it leads to
// a directory. The mount test is still needed after it, since a mount point is a directory too.
void ExternalUnmountSaveJob::checkPlainFolder(const Volume& volume) {
  const std::string& path = volume.mountPath();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw FolderUnavailable(path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw FolderUnavailable(path + " is no longer a folder");
  if (MountPointProbe::isMountPoint(path)) throw FolderUnavailable("something else is mounted on " + path);
}

int ExternalUnmountSaveJob::run(const ExternalUnmountSaveRequest& request, const Collaborators& c) {
  const std::string id = request.volumeID.string();
  log()->info("Starting external-unmount save for volume " + id);
  if (!c.dropPrivileges(request.user)) {
    log()->error("Privilege drop to " + request.user.name + " failed");
    return kChildInvalidRequest;
  }
  // A job for a detached volume that saves nothing must not end as if it had saved: the daemon
  // would let go of the only copy of the content.
  const bool fromDetached = request.sourceDescriptor.has_value();
  // With the claim held by the app, for example, a mounted volume's job ends with kChildDone and a
  // detached one's with kChildWorkFailed.
  const int notSaved = fromDetached ? kChildWorkFailed : kChildDone;
  std::string root;
  try {
    root = c.dataDirectory();
  } catch (const std::exception& error) {
    log()->error("Volume " + id + " not found in the repository");
    return notSaved;
  }
  VolumeUnmountClaimStore claims(root, ClaimRole::helperJob);
  const auto outcome = claims.claim(request.volumeID);
  if (outcome.kind == ClaimOutcome::Case::heldByOther) {
    const auto& role = outcome.holder.role;
    log()->info("Volume claimed by " + std::string(role ? rawValue(*role) : "unknown") + " -- exiting");
    return notSaved;
  }
  // Gives the claim back on each later return and on an exception. It is built only after the
  // claim was won, so the return above leaves the other holder's claim alone.
  struct Release {
    VolumeUnmountClaimStore& claims;
    const Uuid& id;
    bool done = false;
    ~Release() {
      if (!done) claims.release(id);
    }
  } release{claims, request.volumeID};

  // Kept outside the try because the same repository records the time after the save. A failed
  // open or load leaves the list empty and so ends below as a volume that was not found.
  std::unique_ptr<VolumeRepository> repository;
  std::vector<Volume> volumes;
  try {
    repository = c.repository(root);
    volumes = repository->load();
  } catch (const std::exception&) {
    volumes.clear();
  }
  const auto found = std::find_if(volumes.begin(), volumes.end(),
                                  [&](const Volume& volume) { return volume.id() == request.volumeID; });
  if (found == volumes.end()) {
    log()->error("Volume " + id + " not found in the repository");
    return notSaved;
  }
  const Volume volume = *found;
  if (fromDetached) {
    if (const auto problem = c.sourceProblem(*request.sourceDescriptor)) {
      log()->error("Cannot save " + volume.mountPath() + " from its detached volume: " + *problem);
      return kChildWorkFailed;
    }
  } else if (!c.isMountPoint(volume.mountPath())) {
    log()->info(volume.mountPath() + " is already unmounted");
    return kChildDone;
  }
  try {
    // Unmounting uncovers the plain folder before the copy back; a detached volume covers nothing,
    // so its folder is only checked.
    c.save(request, root, volume, fromDetached ? c.checkFolder : c.unmount);
  } catch (const SyncError& error) {
    // An error without a PartialSave is a failure. With one, notCopiedBack is tested first and
    // wins over folderBehind; that case and the plain partial save go on to record the time and
    // end with kChildDone.
    const auto* partial = std::get_if<SyncError::PartialSave>(&error.value());
    if (partial != nullptr && partial->notCopiedBack) {
      // Saved and unmounted; root left the content in the storage rather than write into a folder
      // another user can change, and the error says where it is.
      log()->error("Saved " + volume.mountPath() + " but did not copy it back: " + describe(error));
    } else if (partial == nullptr || partial->folderBehind) {
      log()->error("Save failed for " + volume.mountPath() + ": " + describe(error));
      return kChildWorkFailed;
    } else {
      // Saved, unmounted and copied back, except files that changed while they were saved.
      log()->warning("Saved " + volume.mountPath() +
                     " (partial save: " + SyncError::changingFilesSummary(partial->changing) + ")");
    }
  } catch (const FolderUnavailable& error) {
    // This handler must stand before the one for std::exception, which would also catch
    // FolderUnavailable and log it as a failed save.
    log()->error("Saved " + volume.mountPath() + " from its detached volume, but the folder cannot take it back (" +
                 error.what() + "); the next mount restores the saved copy");
    return kChildWorkFailed;
  } catch (const std::exception& error) {
    log()->error("Save failed for " + volume.mountPath() + ": " + describe(error));
    return kChildWorkFailed;
  }

  const Timestamp when = c.now();
  bool recorded = false;
  try {
    // The time goes into the list handed over here, not into the copy taken before the save. If
    // the volume is no longer in that list, recorded stays false.
    repository->updateVolumes([&](std::vector<Volume>& list) {
      for (auto& item : list) {
        if (item.id() != request.volumeID) continue;
        item.unmountedAt = when;
        recorded = true;
      }
    });
  } catch (const std::exception&) {
    // The callback may have set the flag before updateVolumes threw, so it is taken back.
    recorded = false;
  }
  // A missing time is only logged: the save is done, and the exit status stays kChildDone.
  if (!recorded) log()->error("Could not record lastUnmountedAtDate for " + volume.mountPath());
  // Released here rather than by the guard, because discardIfUnheld has to come after the release.
  // Setting done keeps the guard from releasing again, when someone else may hold the claim.
  claims.release(request.volumeID);
  release.done = true;
  claims.discardIfUnheld(request.volumeID);
  log()->info(fromDetached ? "Saved " + volume.mountPath() + " from its detached volume"
                           : "Saved and unmounted " + volume.mountPath());
  return kChildDone;
}

}  // namespace tolvane::helper
