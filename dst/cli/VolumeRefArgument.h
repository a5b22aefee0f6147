#pragma once

#include "core/model/ProcessContext.h"
#include "core/model/Volume.h"

#include <string>
#include <vector>

namespace tolvane::cli {

inline constexpr const char* kVolumeRefHelp = "Mount path, volume name, or ram://name.";

// The one positional argument naming a registered volume by mount path, name or "ram://" link.
struct VolumeRefArgument {
  std::string ref;

  // The volume `ref` names in `volumes`. When none matches, prints
  // "tolvane: no volume matches '<ref>' in the repository" and ends the command with status 1.
  [[nodiscard]] Volume resolve(const std::vector<Volume>& volumes,
                               const ProcessContext& context = ProcessContext::current()) const;
};

}  // namespace tolvane::cli
