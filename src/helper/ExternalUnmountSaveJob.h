#pragma once

#include "core/model/Volume.h"
#include "core/persistence/VolumeRepository.h"
#include "util/DateTime.h"
#include "helper/HelperMode.h"
#include "observability/Log.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvane::helper {

// The save-job child: drops to the user, claims the volume against the app and the tool, saves its
// content through the save workflow (which has the daemon unmount it in between), records the
// unmount time and returns the exit status. A job for a volume that could not be put back on its
// path saves from the detached mount it inherited (the request's source descriptor) instead, and
// in between only checks that the path shows a plain folder to copy the content back into: nothing
// of ours is mounted there, and whatever is must not be unmounted. Such a job ends with 0 only when
// it saved: one that cannot (the claim held elsewhere, the volume gone from the repository) ends
// with 1, since the daemon lets go of the detached content after a 0.
class ExternalUnmountSaveJob : LoggerInjectable<ExternalUnmountSaveJob> {
 public:
  static constexpr std::string_view kLogTag = "ExternalUnmountSaveJob";

  using VolumeAction = std::function<void(const Volume&)>;

  struct Collaborators {
    std::function<bool(const ConsoleUser&)> dropPrivileges;
    // The data directory, as the child sees it after the drop.
    std::function<std::string()> dataDirectory;
    std::function<std::unique_ptr<VolumeRepository>(const std::string& dataDirectory)> repository;
    std::function<bool(const std::string& path)> isMountPoint;
    // Saves the mounted volume, calling `unmount` between the upload and the copy back; throws.
    std::function<void(const ExternalUnmountSaveRequest& request, const std::string& dataDirectory,
                       const Volume& volume, const VolumeAction& unmount)>
        save;
    // Unmounts through the daemon; throws.
    VolumeAction unmount;
    // What is wrong with the inherited source descriptor (it must be a directory on a tmpfs); none
    // when it is fine.
    std::function<std::optional<std::string>(int descriptor)> sourceProblem;
    // Between the save from a detached mount and the copy back: throws FolderUnavailable unless the
    // mount path is a plain folder (no symbolic link, no mount point).
    VolumeAction checkFolder;
    std::function<Timestamp()> now;
  };

  // The child's wiring: the real privilege drop, the SQLite repository, the daemon through its
  // socket (TOLVANE_HELPER_SOCKET when set) and `save`.
  [[nodiscard]] static Collaborators standard(
      std::function<void(const ExternalUnmountSaveRequest&, const std::string&, const Volume&, const VolumeAction&)> save);

  [[nodiscard]] static int run(const ExternalUnmountSaveRequest& request, const Collaborators& collaborators);

  // The standard `sourceProblem` and `checkFolder`.
  [[nodiscard]] static std::optional<std::string> detachedSourceProblem(int descriptor);
  static void checkPlainFolder(const Volume& volume);
};

// The mount path cannot take the saved content back; the content stays in the volume's storage and
// its restore marker keeps the folder's older files from replacing it at the next mount.
class FolderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolvane::helper
