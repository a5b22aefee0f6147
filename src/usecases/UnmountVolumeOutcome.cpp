/*
 * Gives each unmount outcome a fixed text equal to its enumerator's name.
 */
#include "usecases/UnmountVolumeOutcome.h"

namespace tolvane {

std::string_view caseName(UnmountVolumeOutcome::Case kind) {
  switch (kind) {
    case UnmountVolumeOutcome::Case::saved: return "saved";
    case UnmountVolumeOutcome::Case::partialSave: return "partialSave";
    case UnmountVolumeOutcome::Case::plain: return "plain";
    case UnmountVolumeOutcome::Case::plainFillIncomplete: return "plainFillIncomplete";
    case UnmountVolumeOutcome::Case::notMounted: return "notMounted";
    case UnmountVolumeOutcome::Case::claimedByOther: return "claimedByOther";
    case UnmountVolumeOutcome::Case::cancelled: return "cancelled";
    case UnmountVolumeOutcome::Case::stillMounted: return "stillMounted";
    case UnmountVolumeOutcome::Case::failed: return "failed";
    case UnmountVolumeOutcome::Case::notFound: return "notFound";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new case is added without a name here.
  return "failed";
}

}  // namespace tolvane
