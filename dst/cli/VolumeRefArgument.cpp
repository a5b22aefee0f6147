/*
 * Looks the stored reference up among the given volumes and turns a resolution error into one
 * printed error line plus a CommandExit carrying the failure status.
 */
#include "cli/VolumeRefArgument.h"

#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "core/model/VolumeRef.h"

namespace tolvane::cli {

Volume VolumeRefArgument::resolve(const std::vector<Volume>& volumes, const ProcessContext& context) const {
  try {
    return VolumeRef::resolveVolume(ref, volumes, context);
  } catch (const VolumeRef::ResolutionError& error) {
    printError(describeError(error));
    throw CommandExit(ExitStatus::failure);
  }
}

}  // namespace tolvane::cli
