#pragma once

#include "core/model/Volume.h"
#include "core/persistence/VolumeRepository.h"
#include "core/util/DateTime.h"
#include "helper/HelperMode.h"
#include "observability/Log.h"

#include <functional>
#include <memory>
#include <string>

namespace tolvane::helper {

// The save-job child: drops to the user, claims the volume against the app and the tool, saves its
// content through the save workflow (which has the daemon unmount it in between), records the
// unmount time and returns the exit status.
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
    std::function<Timestamp()> now;
  };

  // The child's wiring: the real privilege drop, the SQLite repository, the daemon through its
  // socket (TOLVANE_HELPER_SOCKET when set) and `save`.
  [[nodiscard]] static Collaborators standard(
      std::function<void(const ExternalUnmountSaveRequest&, const std::string&, const Volume&, const VolumeAction&)> save);

  [[nodiscard]] static int run(const ExternalUnmountSaveRequest& request, const Collaborators& collaborators);
};

}  // namespace tolvane::helper
