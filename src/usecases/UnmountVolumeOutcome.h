#pragma once

#include "core/model/ChangingFiles.h"
#include "core/model/ClaimHolder.h"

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
    plain,                // unmounted without saving (skipSync, or saving is off); a folder behind the
                          // last save has it copied back
    plainFillIncomplete,  // the same for a volume whose fill from the saved copy was cut off: the
                          // saved copy stays as it is, and the folder gets it back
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
  // For partialSave: the files that changed while they were saved (what the saved copy holds of
  // each), and whether the copy back into the folder failed.
  ChangingFiles changing{};
  bool folderBehind = true;
  // For partialSave: why the saved content was not even copied back, and where it is.
  std::optional<std::string> notCopiedBack{};

  [[nodiscard]] bool isUnmounted() const {
    return kind == Case::saved || kind == Case::partialSave || kind == Case::plain ||
           kind == Case::plainFillIncomplete || kind == Case::notMounted;
  }
  friend bool operator==(const UnmountVolumeOutcome&, const UnmountVolumeOutcome&) = default;
};

[[nodiscard]] std::string_view caseName(UnmountVolumeOutcome::Case kind);

}  // namespace tolvane
