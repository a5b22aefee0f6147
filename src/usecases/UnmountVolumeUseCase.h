#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "util/Uuid.h"
#include "observability/Log.h"
#include "usecases/BusyVolumeResolving.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/UnmountOrForceEject.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// How an unmount ended, so a front end can say what truly happened.
struct UnmountVolumeOutcome {
  enum class Case {
    saved,                // saved, unmounted, saved content back in the folder
    partialSave,          // saved and unmounted, but the copy back into the folder failed or files that kept
                          // changing kept their earlier version
    plain,                // unmounted without saving (skipSync, or saving is off)
    plainFillIncomplete,  // the same for a volume whose fill from the saved copy was cut off: the
                          // saved copy and the markers stay as they are, the next mount restores
    notMounted,           // nothing was mounted; the runtime says unmounted
    claimedByOther,       // another process holds the volume's claim; nothing done
    cancelled,            // the user (busy-volume question) or the task cancelled; still mounted
    stillMounted,         // the forced unmount was accepted but the path is still a mount point
    failed,               // reported; the runtime follows the mount-point probe
    notFound,             // no such volume in the store
  };
  Case kind = Case::failed;
  // Who holds the claim, for claimedByOther.
  std::optional<ClaimHolder> holder;
  // For partialSave: the files that kept changing while they were saved (the saved copy keeps
  // their earlier version), and whether the copy back into the folder failed too.
  std::vector<std::string> keptEarlierVersion{};
  bool folderBehind = true;

  [[nodiscard]] bool isUnmounted() const {
    return kind == Case::saved || kind == Case::partialSave || kind == Case::plain ||
           kind == Case::plainFillIncomplete || kind == Case::notMounted;
  }
  friend bool operator==(const UnmountVolumeOutcome&, const UnmountVolumeOutcome&) = default;
};

[[nodiscard]] std::string_view caseName(UnmountVolumeOutcome::Case kind);

// Takes a mounted volume down: with sync on and no skip asked, lets the user deal with processes
// holding files, saves, unmounts and copies the saved content back into the folder; otherwise
// unmounts without saving. Keeps the runtime, the stored `unmountedAt` and the last save outcome
// up to date; works on the store's copy of the volume. Never throws; failures are reported once.
class UnmountVolumeUseCase : LoggerInjectable<UnmountVolumeUseCase> {
 public:
  static constexpr std::string_view kLogTag = "UnmountVolumeUseCase";

  struct Dependencies {
    UseCaseEnvironment env;
    ContentWorkflows::Save save;
    UnmountOrForceEject ejecting;
    // None: no question (the tool in a quit, tests).
    std::shared_ptr<BusyVolumeResolving> busyResolver{};
    // None: no claim is taken.
    std::shared_ptr<VolumeUnmountClaimStore> claimStore{};
    UseCaseSupport::MountPointTest isMountPoint;
  };

  explicit UnmountVolumeUseCase(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  // Call inside a task on the main executor.
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool skipSync) const;
  // No busy-volume question; failures are reported silently.
  [[nodiscard]] async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid volumeId) const;

 private:
  static async::Task<UnmountVolumeOutcome> performUnmount(Dependencies deps, Uuid id, bool quitting, bool skipSync);
  static async::Task<UnmountVolumeOutcome> plainUnmount(Dependencies deps, Volume volume, bool quitting,
                                                        bool skipSync);
  static async::Task<UnmountVolumeOutcome> saveAndUnmount(Dependencies deps, Volume volume, bool quitting);

  Dependencies dependencies_;
};

}  // namespace tolvane
