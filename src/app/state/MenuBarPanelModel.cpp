/*
 * Turns volume state and panel flags into what the tray panel draws: texts, symbol names, tints,
 * menu items and click meanings. The content chosen by menuBarPanelContent decides the action
 * rows, and MenuBarVolumeRowModel::of builds a whole row from a stored volume and its runtime,
 * going through the status text and progress helpers. Nothing here keeps state between calls or
 * touches a widget. Results depend on the arguments alone, except for the new-disk request, which
 * draws a random id.
 */
#include "app/state/MenuBarPanelModel.h"

#include "app/state/VolumeBytes.h"
#include "core/model/SaveSyncStage.h"
#include "core/model/VolumeCapacity.h"

#include <algorithm>

namespace tolvane::app {

// The order of the tests matters: before the first probe has finished, a false allGranted still
// reads as loading, not as a missing permission. A missing permission then hides the volumes even
// when there are some.
MenuBarPanelContent menuBarPanelContent(bool didInitialProbe, bool allGranted, bool hasVolumes) {
  if (!didInitialProbe) return MenuBarPanelContent::loading;
  if (!allGranted) return MenuBarPanelContent::setupRequired;
  return hasVolumes ? MenuBarPanelContent::volumes : MenuBarPanelContent::empty;
}

std::vector<MenuBarPanelAction> menuBarPanelActions(MenuBarPanelContent content) {
  switch (content) {
    case MenuBarPanelContent::loading: return {};
    case MenuBarPanelContent::setupRequired: return {MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit};
    case MenuBarPanelContent::volumes:
    case MenuBarPanelContent::empty:
      return {MenuBarPanelAction::newVolume, MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit};
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point here when one is added.
  return {};
}

std::string_view menuBarPanelActionLabel(MenuBarPanelAction action) {
  switch (action) {
    case MenuBarPanelAction::newVolume: return "New Tolvane\u2026";
    case MenuBarPanelAction::openMainWindow: return "Open Main Window";
    case MenuBarPanelAction::quit: return "Quit Tolvane";
  }
  return {};
}

std::string_view menuBarPanelActionSymbol(MenuBarPanelAction action) {
  switch (action) {
    case MenuBarPanelAction::newVolume: return "plus";
    case MenuBarPanelAction::openMainWindow: return "macwindow";
    case MenuBarPanelAction::quit: return "power";
  }
  return {};
}

PendingNewDiskRequest menuBarNewDiskRequest() {
  PendingNewDiskRequest request;
  request.id = Uuid::random();
  request.prefilledMountPath = std::nullopt;
  request.source = PendingNewDiskRequest::Source::menuBar;
  return request;
}

namespace {

// A negative progress means that no percentage is known: -1 gives the words and the ellipsis
// alone, 42 appends " 42%", and 130 is capped to " 100%".
std::string withPercent(std::string_view words, int progressPct) {
  std::string text(words);
  if (progressPct < 0) return text + "\u2026";
  return text + "\u2026 " + std::to_string(std::min(progressPct, 100)) + "%";
}

// The second VolumeCapacity argument is the size less the used bytes, so an unmeasured volume
// passes its full size there and takes the label without a usage figure. With a size of 512, a
// used count of 600 is held to 512 and leaves 0, while -5 is held to 0 and leaves 512. Returning
// early for sizes below 1 also keeps the clamp bounds in order, which std::clamp requires.
std::string usageSuffix(std::optional<std::int64_t> usedBytes, std::int64_t sizeBytes) {
  if (sizeBytes < 1) return {};
  if (!usedBytes) return " \u00B7 " + VolumeCapacity(sizeBytes, sizeBytes).capacityLabel();
  const std::int64_t used = std::clamp<std::int64_t>(*usedBytes, 0, sizeBytes);
  return " \u00B7 " + VolumeCapacity(sizeBytes, sizeBytes - used).usageLabel();
}

bool isLoadOrSave(MountState state) {
  return state.kind() == MountState::Case::mountingFromDisk || state.kind() == MountState::Case::unmountingToDisk;
}

}  // namespace

// A load or save without a progress value reads as 0%; only a negative value drops the number. The
// row model treats the missing value differently and draws no bar for it.
std::string menuBarStatusText(MountState state, std::optional<std::int64_t> usedBytes, std::int64_t sizeBytes) {
  switch (state.kind()) {
    case MountState::Case::mountingFromDisk: return withPercent("Loading from disk", state.progress().value_or(0));
    case MountState::Case::unmountingToDisk: return withPercent("Saving to disk", state.progress().value_or(0));
    case MountState::Case::syncing: return "Syncing" + usageSuffix(usedBytes, sizeBytes);
    case MountState::Case::mounted: return "Mounted" + usageSuffix(usedBytes, sizeBytes);
    case MountState::Case::unmounted: return "Unmounted";
  }
  return "Unmounted";
}

// The cut-offs keep the result within 0 to 1 for any input: -5 gives 0.0, 42 gives 0.42 and 250
// gives 1.0. Dividing by a double keeps the fraction that integer division would lose.
double menuBarProgressFraction(int progressPct) {
  if (progressPct > 99) return 1.0;
  if (progressPct < 1) return 0.0;
  return progressPct / 100.0;
}

// Progress is tested first because a busy volume that is not unmounted would otherwise fall
// through to unmount.
MenuBarRowClick menuBarRowClick(MountState state) {
  if (state.isInProgress()) return MenuBarRowClick::none;
  return state.isUnmounted() ? MenuBarRowClick::mount : MenuBarRowClick::unmount;
}

std::vector<MenuBarRowMenuItem> menuBarRowMenuItems(MountState state) {
  return {MenuBarRowMenuItem::openInFileManager,
          state.isUnmounted() ? MenuBarRowMenuItem::mount : MenuBarRowMenuItem::unmount,
          MenuBarRowMenuItem::deleteKeepingFolder, MenuBarRowMenuItem::deleteWithFolder};
}

std::string_view menuBarRowMenuItemLabel(MenuBarRowMenuItem item) {
  switch (item) {
    case MenuBarRowMenuItem::openInFileManager: return "Open in File Manager";
    case MenuBarRowMenuItem::mount: return "Mount Tolvane";
    case MenuBarRowMenuItem::unmount: return "Unmount Tolvane";
    case MenuBarRowMenuItem::deleteKeepingFolder: return "Delete Tolvane & keep folder";
    case MenuBarRowMenuItem::deleteWithFolder: return "Delete Tolvane & delete folder";
  }
  return {};
}

std::string_view menuBarRowMenuItemSymbol(MenuBarRowMenuItem item) {
  switch (item) {
    case MenuBarRowMenuItem::openInFileManager: return "folder";
    case MenuBarRowMenuItem::mount: return "externaldrive.badge.plus";
    case MenuBarRowMenuItem::unmount: return "externaldrive.badge.xmark";
    case MenuBarRowMenuItem::deleteKeepingFolder: return "folder";
    case MenuBarRowMenuItem::deleteWithFolder: return "trash";
  }
  return {};
}

MenuBarVolumeRowModel MenuBarVolumeRowModel::of(const Volume& volume, const VolumeRuntime& runtime) {
  MenuBarVolumeRowModel row;
  const MountState state = runtime.mountState;
  row.state = state;
  row.name = volume.name();
  row.nameDimmed = state.isUnmounted();
  // The byte count is meaningful only once its flag is set; until then it is passed on as absent,
  // so the row does not show an unmeasured number as usage.
  const std::optional<std::int64_t> used =
      runtime.isCapacityUsedBytesComputed ? std::optional<std::int64_t>(runtime.capacityUsedBytes) : std::nullopt;
  row.statusText = menuBarStatusText(state, used, configuredBytes(volume.size));
  switch (state.kind()) {
    case MountState::Case::mountingFromDisk:
    case MountState::Case::syncing: row.statusTint = MenuBarTint::blue; break;
    case MountState::Case::unmountingToDisk: row.statusTint = MenuBarTint::orange; break;
    case MountState::Case::unmounted:
    case MountState::Case::mounted: row.statusTint = MenuBarTint::secondary; break;
  }
  // A stage held in any other mount state is ignored. Every stage except reimporting gives the
  // down arrow.
  if (isLoadOrSave(state) && runtime.syncStage) {
    row.statusSymbol = *runtime.syncStage == SaveSyncStage::reimporting ? "arrow.up" : "arrow.down";
  }
  // The default of -1 makes a missing progress fail this test like a negative one, so the
  // dereference below has a value whenever it runs.
  if (isLoadOrSave(state) && state.progress().value_or(-1) >= 0) {
    row.progressFraction = menuBarProgressFraction(*state.progress());
  }
  row.isOperating = state.isInProgress();
  // The spinner copies the status tint, so this must come after the switch above: blue for a load,
  // orange for a save. Syncing is the exception, with blue text but a standard spinner.
  if (row.isOperating) {
    row.trailing = MenuBarRowTrailing::spinner;
    row.spinnerTint = state.isSyncing() ? MenuBarTint::standard : row.statusTint;
  } else {
    row.trailing = state.isUnmounted() ? MenuBarRowTrailing::mountPill : MenuBarRowTrailing::unmountPill;
  }
  return row;
}

// The braces fill title, message, confirm label and cancel label by position. All four are
// strings, so a swapped pair would still compile.
MenuBarQuestion unmountDataLossQuestion(std::string_view volumeName) {
  return {"Unmount \"" + std::string(volumeName) + "\"?",
          "All contents created during the session will be permanently lost. This cannot be undone.", "Unmount",
          "Cancel"};
}

// Confirming here means deleting the folder too; the choice that keeps it has its own label,
// kKeepFolderLabel, outside this question.
MenuBarQuestion deleteFolderQuestion(std::string_view volumeName) {
  return {"Destroy \"" + std::string(volumeName) + "\"?",
          "The Tolvane can be deleted or kept as a folder with its data.", "Delete folder", "Cancel"};
}

}  // namespace tolvane::app
