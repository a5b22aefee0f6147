#pragma once

#include "core/model/Volume.h"

#include <vector>

namespace tolvane::VolumeListMerge {

// The three-way merge of volume lists, id by id. `base` is the list the caller last read from or
// wrote to storage, `ours` the caller's edited list, `theirs` the list in storage now.
//
// Per id (b, o, t: its volume in each list, equality over every field):
//   o added (no b)                 -> o, even when storage added the same id
//   t added (no b, no o)           -> t
//   deleted by the caller (b, no o) -> gone, even when storage changed it
//   o unchanged, deleted in storage -> gone
//   o changed, deleted in storage   -> o
//   o unchanged, t present          -> t
//   o changed, t present            -> o
// Order: when the caller kept the relative order of the volumes it shares with `base`, storage's
// order comes first and the caller's additions follow; when it reordered, its order comes first
// and storage's additions follow. An id listed twice in one list counts at its first place.
[[nodiscard]] std::vector<Volume> merge(const std::vector<Volume>& base, const std::vector<Volume>& ours,
                                        const std::vector<Volume>& theirs);

}  // namespace tolvane::VolumeListMerge
