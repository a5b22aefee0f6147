#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"
#include "usecases/UnmountVolumeOutcome.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli::UnmountCommand {

// What the command tells the user once the use case has returned: lines for standard error
// (without the "tolvane: " prefix), a result line for standard output, and the exit status.
struct Report {
  std::vector<std::string> errors;
  std::optional<std::string> result;
  int status = 0;
  friend bool operator==(const Report&, const Report&) = default;
};

// Decided from how the unmount really ended, so that nothing mounted, a claim held by another
// process or a mount point that stayed is never reported as "Unmounted". `reportedStatus`: the exit
// status of the error the use case reported (already printed), none when it reported nothing.
[[nodiscard]] Report report(const Volume& volume, const UnmountVolumeOutcome& outcome,
                            std::optional<int> reportedStatus);

// The spinner's label: "Saving…" while the volume is being saved ("Saving to the remote…" for a
// volume that saves to a remote, which may wait on its endpoint for a while), "Reimporting…" while
// the saved content is copied back into the folder, nothing in any other state. Without a save due
// (`saveDue` false) only the copy back of the last save into a folder behind it has a label.
[[nodiscard]] std::optional<std::string> progressLabel(const VolumeRuntimeStoring& runtimeStore, const Uuid& volumeId,
                                                       bool toRemote = false, bool saveDue = true);

// `tolvane unmount REF [--skip-save] [--force]`: saves (unless skipped or off), unmounts and prints
// what happened.
async::Task<int> execute(UnmountOptions options, ParsedCommand command);

}  // namespace tolvane::cli::UnmountCommand
