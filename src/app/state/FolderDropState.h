#pragma once

#include "app/state/DroppedFolder.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::app {

// Drag feedback of the sidebar list: nothing over it, a folder it would take, or something it
// cannot use (the list is then tinted red).
enum class FolderDropState { none, valid, invalid };

// What the list answers a drag with: not taken at all, refused, or taken as a copy.
enum class FolderDropProposal { cancel, forbidden, copy };

struct FolderDropHover {
  FolderDropState state = FolderDropState::none;
  FolderDropProposal proposal = FolderDropProposal::cancel;

  friend bool operator==(const FolderDropHover&, const FolderDropHover&) = default;
};

// What a drag over the list carries. File URLs decide: a drag with any is a folder drag, even one
// that also carries the list's own rows.
enum class SidebarDragKind { folder, rowMove, other };

[[nodiscard]] SidebarDragKind sidebarDragKind(bool hasFileUrls, bool hasRows);

// A drag entering or moving over the list. `hasFileUrl`: the drag holds a file URL at all;
// `firstFolder`: the path of the first one that reads as a local path. Without a file URL the
// state stays as it is and the drag is not taken; a path that is missing or fails the folder check
// is refused; an acceptable folder would be copied.
[[nodiscard]] FolderDropHover folderDropHover(FolderDropState current, bool hasFileUrl,
                                              const std::optional<std::string>& firstFolder,
                                              const DroppedFolderCheck::Probes& probes = {});

// Where a dragged row lands, as a position in the list before the move (ListMove.h): before the
// row under the pointer when over its upper half, after it when over its lower half; after the
// last volume when over no volume row (an empty part of the list or a placeholder row).
[[nodiscard]] std::size_t sidebarMoveDestination(std::optional<std::size_t> hoveredRow, bool upperHalf,
                                                 std::size_t volumeCount);

}  // namespace tolvane::app
