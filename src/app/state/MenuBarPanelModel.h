#pragma once

#include "app/state/VolumeOngoingOperations.h"
#include "core/model/MountState.h"
#include "core/model/Volume.h"
#include "core/model/VolumeRuntime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the tray panel shows: a spinner until the first permission check has finished, a notice
// while a permission is missing, else the volumes (or the empty state) with the action rows.
enum class MenuBarPanelContent { loading, setupRequired, volumes, empty };

[[nodiscard]] MenuBarPanelContent menuBarPanelContent(bool didInitialProbe, bool allGranted, bool hasVolumes);

// The rows under the volume list (or under the setup notice).
enum class MenuBarPanelAction { newVolume, openMainWindow, quit };

// In display order; none while loading, no "New Tolvane…" while setup is required.
[[nodiscard]] std::vector<MenuBarPanelAction> menuBarPanelActions(MenuBarPanelContent content);
[[nodiscard]] std::string_view menuBarPanelActionLabel(MenuBarPanelAction action);
[[nodiscard]] std::string_view menuBarPanelActionSymbol(MenuBarPanelAction action);

// The request "New Tolvane…" posts: a fresh identity every time, no folder, from the tray.
[[nodiscard]] PendingNewDiskRequest menuBarNewDiskRequest();

// Colours of a row's status line, progress bar and spinner.
enum class MenuBarTint { blue, orange, secondary, standard };

// What sits at the trailing end of a volume row.
enum class MenuBarRowTrailing { spinner, mountPill, unmountPill };

// What a click on a row (outside its pill) does.
enum class MenuBarRowClick { none, mount, unmount };

// The items of a row's context menu.
enum class MenuBarRowMenuItem { openInFileManager, mount, unmount, deleteKeepingFolder, deleteWithFolder };

// One volume row as it is drawn, derived afresh from the stored volume and its live state.
struct MenuBarVolumeRowModel {
  MountState state;
  std::string name;
  // Unmounted: the name in the secondary colour.
  bool nameDimmed = false;
  std::string statusText;
  MenuBarTint statusTint = MenuBarTint::secondary;
  // "arrow.down" while saving, "arrow.up" while reimporting; only during a load or save.
  std::optional<std::string> statusSymbol;
  // The bar's fill, 0 to 1; none: no bar.
  std::optional<double> progressFraction;
  bool isOperating = false;
  MenuBarRowTrailing trailing = MenuBarRowTrailing::mountPill;
  // The spinner's tint (standard for syncing).
  MenuBarTint spinnerTint = MenuBarTint::standard;

  [[nodiscard]] static MenuBarVolumeRowModel of(const Volume& volume, const VolumeRuntime& runtime);

  bool operator==(const MenuBarVolumeRowModel&) const = default;
};

// "Loading from disk… 42%", "Saving to disk…", "Mounted · 10 MB / 512 MB", "Unmounted". The used
// bytes are held between 0 and the size; none (not measured yet) reads "Mounted · ---- / 512 MB";
// no usage suffix for a size below one byte.
[[nodiscard]] std::string menuBarStatusText(MountState state, std::optional<std::int64_t> usedBytes,
                                            std::int64_t sizeBytes);

// The bar's fill for a percentage: above 99 full, below 1 empty.
[[nodiscard]] double menuBarProgressFraction(int progressPct);

// Busy volumes ignore clicks; an unmounted one mounts, a mounted one unmounts.
[[nodiscard]] MenuBarRowClick menuBarRowClick(MountState state);

// Open, then Mount (unmounted) or Unmount (every other state, busy ones included), then both
// deletes. Nothing is disabled.
[[nodiscard]] std::vector<MenuBarRowMenuItem> menuBarRowMenuItems(MountState state);
[[nodiscard]] std::string_view menuBarRowMenuItemLabel(MenuBarRowMenuItem item);
[[nodiscard]] std::string_view menuBarRowMenuItemSymbol(MenuBarRowMenuItem item);

// A question the tray asks before it acts: a destructive confirming button and "Cancel".
struct MenuBarQuestion {
  std::string title;
  std::string message;
  std::string confirmLabel;
  std::string cancelLabel;

  bool operator==(const MenuBarQuestion&) const = default;
};

// Before a volume whose saving is off is unmounted: its content would be lost.
[[nodiscard]] MenuBarQuestion unmountDataLossQuestion(std::string_view volumeName);
// Before "Delete Tolvane & delete folder": the delete dialog's title, message and buttons.
[[nodiscard]] MenuBarQuestion deleteFolderQuestion(std::string_view volumeName);
// The delete dialog's middle button.
inline constexpr std::string_view kKeepFolderLabel = "Keep folder";

}  // namespace tolvane::app
