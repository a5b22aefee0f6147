#pragma once

#include "app/state/VolumeOngoingOperations.h"
#include "core/model/MountState.h"
#include "core/model/Volume.h"
#include "core/model/VolumeRuntime.h"
#include "util/Uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the sidebar shows for one volume, decided from the volume, its live state and whether its
// row is emphasized (selected while the list has the focus). The widgets only draw it.

// The thin bar under a row's name while content moves: indeterminate for a negative percentage,
// else the percentage capped at 100.
struct SidebarProgress {
  bool indeterminate = false;
  int value = 0;

  [[nodiscard]] static SidebarProgress of(int percent);
  friend bool operator==(const SidebarProgress&, const SidebarProgress&) = default;
};

enum class SidebarRowButton { none, mount, eject };

struct SidebarRowPresentation {
  std::string name;
  // "sidebar-row-name-<UUID>".
  std::string nameObjectName;
  // The used and configured size, or "---- / <size>" before a measurement.
  std::string statusText;
  // 0 while a progress line lies over the status text (which is then also out of the accessibility
  // tree), else 1.
  double statusOpacity = 1.0;
  std::optional<SidebarProgress> progress;
  SidebarRowButton button = SidebarRowButton::none;
  // "play.fill" or "eject.fill"; empty without a button.
  std::string buttonSymbol;
  // "sidebar-row-mount-<UUID>" or "sidebar-row-eject-<UUID>"; empty without a button.
  std::string buttonObjectName;
  // The mount state's case name, read by automation from a label of no size.
  std::string hiddenStateText;
  // "sidebar-row-<UUID>-state".
  std::string hiddenStateObjectName;
  bool emphasized = false;

  friend bool operator==(const SidebarRowPresentation&, const SidebarRowPresentation&) = default;
};

// A row is emphasized while its volume is selected and the list has the keyboard focus.
[[nodiscard]] bool sidebarRowEmphasized(const std::optional<Uuid>& selectedID, const Uuid& volumeId, bool listFocused);

// The status line: "<used> / <size>" once the used space is measured, else "---- / <size>".
[[nodiscard]] std::string sidebarStatusText(const Volume& volume, const VolumeRuntime& runtime);

[[nodiscard]] SidebarRowPresentation sidebarRowPresentation(const Volume& volume, const VolumeRuntime& runtime,
                                                            bool emphasized);

// The placeholder row of a volume still being created.
struct SidebarPlaceholderPresentation {
  std::string name;
  // "sidebar-inflight-row-<UUID>".
  std::string objectName;
  // "Loading from disk…".
  std::string caption;
  double captionOpacity = 1.0;
  std::optional<SidebarProgress> progress;

  friend bool operator==(const SidebarPlaceholderPresentation&, const SidebarPlaceholderPresentation&) = default;
};

[[nodiscard]] SidebarPlaceholderPresentation sidebarPlaceholderPresentation(const InFlightCreation& creation,
                                                                            const VolumeRuntime& runtime);

// The creations that still need a placeholder: those whose id is not yet a stored volume's, in the
// order they were started. Once the volume is stored its own row stands in their place.
[[nodiscard]] std::vector<InFlightCreation> sidebarPlaceholders(const std::vector<Volume>& volumes,
                                                                const std::vector<InFlightCreation>& creations);

// The column's delete button acts on the selected volume, so it is enabled only while the
// selection names a stored volume.
[[nodiscard]] bool sidebarDeleteEnabled(const std::optional<Uuid>& selectedID, const std::vector<Volume>& volumes);

// The context menu of a volume row, in order, without separators.
enum class SidebarMenuAction { openInFileManager, mount, unmount, deleteKeepingFolder, deleteFolder };

struct SidebarMenuItem {
  SidebarMenuAction action;
  std::string text;
  std::string symbol;

  friend bool operator==(const SidebarMenuItem&, const SidebarMenuItem&) = default;
};

// "Mount Tolvane" only while unmounted; "Unmount Tolvane" in every other state, also while content
// is loading, saving or syncing.
[[nodiscard]] std::vector<SidebarMenuItem> sidebarMenuItems(const MountState& state);

// The File menu's keyboard road to a row's one-click button: "Mount Tolvane" (Ctrl+M) while the
// selected volume is unmounted, "Unmount Tolvane" (Ctrl+E, as in eject) while it is mounted; both
// disabled while its content moves, and without a selected volume.
inline constexpr std::string_view kMountItem = "Mount Tolvane";
inline constexpr std::string_view kUnmountItem = "Unmount Tolvane";
inline constexpr std::string_view kMountSelectedShortcut = "Ctrl+M";
inline constexpr std::string_view kUnmountSelectedShortcut = "Ctrl+E";
[[nodiscard]] SidebarRowButton selectedVolumeKeyAction(const std::optional<Volume>& selected,
                                                       const VolumeRuntime& runtime);

// The texts of the column's two buttons.
inline constexpr std::string_view kSidebarCreateHelp = "New Tolvane (Ctrl+N)";
inline constexpr std::string_view kSidebarDeleteHelp = "Delete Tolvane (Ctrl+Backspace)";
inline constexpr std::string_view kSidebarPlaceholderCaption = "Loading from disk\u2026";
inline constexpr std::string_view kSidebarSectionTitle = "Volumes";

}  // namespace tolvane::app
