/*
 * Works out how the sidebar answers a drag from the values passed in, keeping no state of its own.
 * Hovering uses the same normalization and check as handleDroppedFolder, so with equal probes both
 * agree unless the folder changes in between.
 */
#include "app/state/FolderDropState.h"

#include <algorithm>

namespace tolvane::app {

SidebarDragKind sidebarDragKind(bool hasFileUrls, bool hasRows) {
  if (hasFileUrls) return SidebarDragKind::folder;
  return hasRows ? SidebarDragKind::rowMove : SidebarDragKind::other;
}

FolderDropHover folderDropHover(FolderDropState current, bool hasFileUrl, const std::optional<std::string>& firstFolder,
                                const DroppedFolderCheck::Probes& probes) {
  if (!hasFileUrl) return {current, FolderDropProposal::cancel};
  if (!firstFolder) return {FolderDropState::invalid, FolderDropProposal::forbidden};
  const std::string path = DroppedFolderCheck::normalizedPath(*firstFolder);
  if (DroppedFolderCheck::check(path, probes)) return {FolderDropState::invalid, FolderDropProposal::forbidden};
  return {FolderDropState::valid, FolderDropProposal::copy};
}

// With three volumes, row 1 gives 1 for its upper half and 2 for its lower; no row, or row 3,
// gives 3.
std::size_t sidebarMoveDestination(std::optional<std::size_t> hoveredRow, bool upperHalf, std::size_t volumeCount) {
  if (!hoveredRow || *hoveredRow >= volumeCount) return volumeCount;
  return upperHalf ? *hoveredRow : *hoveredRow + 1;
}

}  // namespace tolvane::app
