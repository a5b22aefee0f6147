/*
 * Computes what the sidebar shows as plain values from the volumes, their runtime state and the
 * creations in flight; it keeps no state of its own. Progress in the mount state works alike for
 * volume rows and placeholders: it hides the text by opacity and fills in the progress. The
 * keyboard action takes its answer from the row's button, so the two cannot disagree.
 */
#include "app/state/SidebarRows.h"

#include "core/model/VolumeCapacity.h"

#include <algorithm>
#include <limits>

namespace tolvane::app {
namespace {

// The configured size in bytes; a size too large for the count is held at its largest value, a
// negative one counts as nothing.
std::int64_t configuredBytes(const Volume& volume) {
  const std::int64_t megabytes = volume.sizeInMB();
  if (megabytes <= 0) return 0;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / VolumeCapacity::kBytesPerMB;
  // The clamp comes before the multiplication, because signed overflow would be undefined
  // behaviour.
  return std::min(megabytes, kLargest) * VolumeCapacity::kBytesPerMB;
}

std::string rowId(const Uuid& id) { return id.string(); }

}  // namespace

// A negative percentage sets the flag and drops the number: -1 gives {true, 0}, while 130 gives
// {false, 100}.
SidebarProgress SidebarProgress::of(int percent) {
  if (percent < 0) return {true, 0};
  return {false, std::min(percent, 100)};
}

bool sidebarRowEmphasized(const std::optional<Uuid>& selectedID, const Uuid& volumeId, bool listFocused) {
  // With nothing selected the optional equals no id, so no row is emphasised.
  return listFocused && selectedID == volumeId;
}

std::string sidebarStatusText(const Volume& volume, const VolumeRuntime& runtime) {
  const std::int64_t total = configuredBytes(volume);
  if (!runtime.isCapacityUsedBytesComputed) return VolumeCapacity(total, total).capacityLabel();
  const std::int64_t used = runtime.capacityUsedBytes;
  // Free space stays between 0 and the total: with a total of 100, a use of 30 leaves 70, 130
  // leaves 0 and -5 leaves 100. The label still gets the use as measured.
  const std::int64_t free = used <= 0 ? total : (used >= total ? 0 : total - used);
  return VolumeCapacity(total, free).usageLabel(used);
}

SidebarRowPresentation sidebarRowPresentation(const Volume& volume, const VolumeRuntime& runtime, bool emphasized) {
  SidebarRowPresentation row;
  const std::string id = rowId(volume.id());
  const MountState& state = runtime.mountState;
  row.name = volume.name();
  row.nameObjectName = "sidebar-row-name-" + id;
  row.statusText = sidebarStatusText(volume, runtime);
  if (const auto percent = state.progress()) {
    row.statusOpacity = 0.0;
    row.progress = SidebarProgress::of(*percent);
  }
  // In a state that is neither unmounted nor mounted, the button fields keep their defaults.
  if (state.isUnmounted()) {
    row.button = SidebarRowButton::mount;
    row.buttonSymbol = "play.fill";
    row.buttonObjectName = "sidebar-row-mount-" + id;
  } else if (state.isMounted()) {
    row.button = SidebarRowButton::eject;
    row.buttonSymbol = "eject.fill";
    row.buttonObjectName = "sidebar-row-eject-" + id;
  }
  row.hiddenStateText = std::string(state.stateName());
  row.hiddenStateObjectName = "sidebar-row-" + id + "-state";
  row.emphasized = emphasized;
  return row;
}

SidebarPlaceholderPresentation sidebarPlaceholderPresentation(const InFlightCreation& creation,
                                                              const VolumeRuntime& runtime) {
  SidebarPlaceholderPresentation row;
  row.name = creation.name;
  row.objectName = "sidebar-inflight-row-" + rowId(creation.id);
  row.caption = std::string(kSidebarPlaceholderCaption);
  if (const auto percent = runtime.mountState.progress()) {
    row.captionOpacity = 0.0;
    row.progress = SidebarProgress::of(*percent);
  }
  return row;
}

std::vector<InFlightCreation> sidebarPlaceholders(const std::vector<Volume>& volumes,
                                                  const std::vector<InFlightCreation>& creations) {
  std::vector<InFlightCreation> shown;
  for (const InFlightCreation& creation : creations) {
    // Once the volume itself is in the list its placeholder goes, or it would show twice.
    const bool stored = std::any_of(volumes.begin(), volumes.end(),
                                    [&creation](const Volume& volume) { return volume.id() == creation.id; });
    if (!stored) shown.push_back(creation);
  }
  return shown;
}

bool sidebarDeleteEnabled(const std::optional<Uuid>& selectedID, const std::vector<Volume>& volumes) {
  // A selected id is not enough: it must also still be in the list.
  if (!selectedID) return false;
  return std::any_of(volumes.begin(), volumes.end(),
                     [&selectedID](const Volume& volume) { return volume.id() == *selectedID; });
}

std::vector<SidebarMenuItem> sidebarMenuItems(const MountState& state) {
  std::vector<SidebarMenuItem> items;
  items.push_back({SidebarMenuAction::openInFileManager, "Open in File Manager", "folder.fill"});
  // Unlike the row's button, the menu has no empty case: a state that is neither unmounted nor
  // mounted offers unmount.
  if (state.isUnmounted()) {
    items.push_back({SidebarMenuAction::mount, std::string(kMountItem), "externaldrive.badge.plus"});
  } else {
    items.push_back({SidebarMenuAction::unmount, std::string(kUnmountItem), "externaldrive.badge.xmark"});
  }
  items.push_back({SidebarMenuAction::deleteKeepingFolder, "Delete Tolvane & keep folder", "folder"});
  items.push_back({SidebarMenuAction::deleteFolder, "Delete Tolvane & delete folder", "trash"});
  return items;
}

SidebarRowButton selectedVolumeKeyAction(const std::optional<Volume>& selected, const VolumeRuntime& runtime) {
  if (!selected) return SidebarRowButton::none;
  // The button does not depend on emphasis, so false serves for any row.
  return sidebarRowPresentation(*selected, runtime, false).button;
}

}  // namespace tolvane::app
