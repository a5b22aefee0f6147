#pragma once

#include "app/state/ResolvedHolder.h"
#include "app/state/UnmountHolderRow.h"
#include "app/state/UnmountVolumePhase.h"
#include "app/state/UnmountVolumeRow.h"
#include "util/Uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

class UnmountVolumeController;

// The unmount controller's state at one moment, as plain values: everything the unmount and quit
// sheet shows is a function of this.
struct UnmountSheetSnapshot {
  struct Row {
    Uuid id;
    std::string volumeName;
    UnmountVolumeRowPhase phase = UnmountVolumeRowPhase::awaitingHolders();
  };
  struct Holder {
    std::string id;  // the holder row's
    Uuid volumeID;
    UnmountHolderRowState state = UnmountHolderRowState::holdingFilesOpen;
    ResolvedHolder holder;
  };

  UnmountVolumePhase phase = UnmountVolumePhase::idle();
  UnmountVolumeMode mode = UnmountVolumeMode::appTermination;
  std::vector<Row> rows;      // in display order
  std::vector<Holder> holders;  // of every volume, in the controller's order

  [[nodiscard]] static UnmountSheetSnapshot of(const UnmountVolumeController& controller);
};

// One footer button of the sheet, in the order the footer shows them.
enum class UnmountFooterAction { cancel, quitAll, ignore, quitAnyway, stay, close };

struct UnmountFooterButton {
  enum class Role { none, cancel, destructive };
  // Escape presses the cancel button, Return the default one.
  enum class Key { none, defaultAction, cancelAction };

  UnmountFooterAction action = UnmountFooterAction::cancel;
  std::string label;
  Role role = Role::none;
  Key key = Key::none;
  bool enabled = true;
  std::string objectName;

  friend bool operator==(const UnmountFooterButton&, const UnmountFooterButton&) = default;
};

// One holder row of a volume's section.
struct UnmountHolderPresentation {
  // What stands in the action cell beside Ignore (a checkmark stands alone).
  enum class Control { quit, spinner, forceQuit, checkmark };
  // The middle cell.
  enum class Detail { none, openedFiles, workingDirectory };

  std::string rowID;
  std::string displayName;  // plain text
  // The holder's own icon (a theme icon name or a file path); none: the bundled terminal image.
  std::optional<std::string> icon;
  // Application icons leave a margin round their shape; they are drawn larger to match.
  double iconScale = 1.0;
  Detail detail = Detail::none;
  // Every open file on its own line; plain text.
  std::string openFilesToolTip;
  Control control = Control::quit;
  bool showsIgnore = true;
  // Every second row (1, 3, …) is tinted.
  bool tinted = false;

  friend bool operator==(const UnmountHolderPresentation&, const UnmountHolderPresentation&) = default;
};

// The one line a section shows while it does not list holders.
struct UnmountStatusLine {
  enum class Kind { progress, failure, text };

  Kind kind = Kind::text;
  // progress: a bar (none: indeterminate), its object name, the label under it, and whether the
  // checkmark beside it shows (it keeps its space when it does not).
  std::optional<double> fraction;
  std::string barObjectName;
  std::string label;
  bool checkmarkVisible = false;
  // failure: the controller's message, verbatim; text: the line itself.
  std::string text;
  // text: the line's object name, where it has one.
  std::string objectName;

  friend bool operator==(const UnmountStatusLine&, const UnmountStatusLine&) = default;
};

// One volume's block of the sheet.
struct UnmountSectionPresentation {
  Uuid volumeID;
  std::string volumeName;  // plain text
  // The right column lists the holders (while the volume waits for them), else one status line.
  bool listsHolders = false;
  // Two or more holders: the columns align at the top and the left column steps down to the grid.
  bool gridMode = false;
  std::vector<UnmountHolderPresentation> holders;
  std::optional<UnmountStatusLine> statusLine;

  friend bool operator==(const UnmountSectionPresentation&, const UnmountSectionPresentation&) = default;
};

// The unmount and quit sheet for one snapshot.
namespace UnmountSheetPresentation {

inline constexpr double kAppIconScale = 128.0 / 103.0;
// While programs hold files: what Quit does to them. It sends SIGTERM, and most desktop programs
// end on it without offering to save.
inline constexpr std::string_view kHoldersSubtitle =
    "Apps still using these volumes must let go before the contents can be saved with integrity. Quit ends them "
    "(SIGTERM): most close at once without asking to save, so save your work in them first.";
// The same for a sheet of one volume (every eject, a quit with one volume mounted).
inline constexpr std::string_view kHoldersSubtitleOne =
    "Apps still using this volume must let go before its contents can be saved with integrity. Quit ends them "
    "(SIGTERM): most close at once without asking to save, so save your work in them first.";
// While an eject saves: the quit's sentence would read as if the app were about to end.
inline constexpr std::string_view kEjectSavingSubtitle = "The volume will be ejected once its contents are saved.";
// The tooltips of the buttons that end programs.
inline constexpr std::string_view kQuitAllHelp =
    "Ends every app listed with SIGTERM; work they have not saved may be lost";
inline constexpr std::string_view kQuitHolderHelp = "Ends it with SIGTERM; work it has not saved may be lost";
inline constexpr std::string_view kForceQuitHolderHelp = "Ends it at once with SIGKILL; work it has not saved is lost";

[[nodiscard]] std::string title(const UnmountSheetSnapshot& snapshot);
[[nodiscard]] std::string subtitle(const UnmountSheetSnapshot& snapshot);
// "<done> of <all> saved" while two or more volumes are unmounted; empty otherwise.
[[nodiscard]] std::string statusText(const UnmountSheetSnapshot& snapshot);
[[nodiscard]] std::vector<UnmountFooterButton> footer(const UnmountSheetSnapshot& snapshot);
// Whether Escape has a Cancel button to press.
[[nodiscard]] bool showsCancel(const UnmountSheetSnapshot& snapshot);
// The holder rows Quit all asks to quit: those still holding files open, in order.
[[nodiscard]] std::vector<std::string> quitAllTargets(const UnmountSheetSnapshot& snapshot);
[[nodiscard]] std::vector<UnmountSectionPresentation> sections(const UnmountSheetSnapshot& snapshot);
[[nodiscard]] UnmountSectionPresentation section(const UnmountSheetSnapshot::Row& row,
                                                 const std::vector<UnmountSheetSnapshot::Holder>& holders);
[[nodiscard]] UnmountHolderPresentation holder(const UnmountSheetSnapshot::Holder& holder, std::size_t position);
[[nodiscard]] UnmountStatusLine statusLine(const UnmountVolumeRowPhase& phase);
// The quit sequence ended with every volume saved: the app quits a moment later by itself.
[[nodiscard]] bool autoQuits(UnmountVolumeMode mode, const UnmountVolumePhase& phase);
[[nodiscard]] bool autoQuits(const UnmountSheetSnapshot& snapshot);

}  // namespace UnmountSheetPresentation
}  // namespace tolvane::app
