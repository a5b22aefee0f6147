/*
 * Turns the controller's live state into the words, buttons and rows of the unmount and quit
 * sheet. `of` first copies the state into a plain snapshot. The functions below then compute from
 * that copy alone: title, subtitle, status text and footer from the mode, the phase and the rows,
 * and the sections by matching holders to volumes. They keep no state and change nothing in the
 * controller, so equal snapshots give equal sheets and the functions can be called in any order.
 */
#include "app/state/UnmountSheetPresentation.h"

#include "app/state/SyncProgressLabel.h"
#include "app/state/UnmountVolumeController.h"

#include <algorithm>

namespace tolvane::app {

using PhaseKind = UnmountVolumePhase::Kind;
using RowKind = UnmountVolumeRowPhase::Kind;
using Button = UnmountFooterButton;

// Reads each observable's current value, so later changes in the controller do not reach the
// snapshot; a new one has to be taken. Null rows are skipped, which lets the functions below use
// each entry without a check.
UnmountSheetSnapshot UnmountSheetSnapshot::of(const UnmountVolumeController& controller) {
  UnmountSheetSnapshot snapshot;
  snapshot.phase = controller.phase.get();
  snapshot.mode = controller.mode.get();
  for (const auto& row : controller.rows.get()) {
    if (row) snapshot.rows.push_back({row->id, row->volumeName, row->phase.get()});
  }
  for (const auto& busy : controller.busyRows.get()) {
    if (busy) snapshot.holders.push_back({busy->id, busy->volumeID, busy->state.get(), busy->holder.get()});
  }
  return snapshot;
}

namespace UnmountSheetPresentation {
namespace {

// Counts a holder that was asked to quit, or that can now be force quit, as still holding: only
// `noLongerHoldingFiles` lets go. False when there are no holders.
bool anyStillHolding(const UnmountSheetSnapshot& snapshot) {
  return std::any_of(snapshot.holders.begin(), snapshot.holders.end(), [](const UnmountSheetSnapshot::Holder& holder) {
    return holder.state != UnmountHolderRowState::noLongerHoldingFiles;
  });
}

bool isFinished(const UnmountSheetSnapshot& snapshot) { return snapshot.phase.kind() == PhaseKind::finished; }

Button button(UnmountFooterAction action, std::string label, Button::Role role, Button::Key key, bool enabled,
              std::string objectName) {
  return {action, std::move(label), role, key, enabled, std::move(objectName)};
}

Button cancelButton() {
  return button(UnmountFooterAction::cancel, "Cancel", Button::Role::cancel, Button::Key::cancelAction, true,
                "volume-shutdown-cancel-button");
}

// With no fraction the bar is indeterminate and gets its own object name, so the two kinds of bar
// can be told apart by name. `saved` only decides the checkmark; the caller passes the full
// fraction itself.
UnmountStatusLine progressLine(std::optional<double> fraction, std::string label, bool saved) {
  UnmountStatusLine line;
  line.kind = UnmountStatusLine::Kind::progress;
  line.fraction = fraction;
  line.barObjectName = fraction ? "volume-shutdown-row-bar" : "volume-shutdown-row-bar-indeterminate";
  line.label = std::move(label);
  line.checkmarkVisible = saved;
  return line;
}

UnmountStatusLine textLine(std::string text, std::string objectName = {}) {
  UnmountStatusLine line;
  line.kind = UnmountStatusLine::Kind::text;
  line.text = std::move(text);
  line.objectName = std::move(objectName);
  return line;
}

}  // namespace

// An eject keeps one title through all its phases, named after the first row; with no rows the
// quotes stand empty. Only the quit's title follows the outcome.
std::string title(const UnmountSheetSnapshot& snapshot) {
  if (snapshot.mode == UnmountVolumeMode::userInitiatedUnmount) {
    return "Eject \u201C" + (snapshot.rows.empty() ? std::string() : snapshot.rows.front().volumeName) + "\u201D";
  }
  if (!isFinished(snapshot)) return "Saving Tolvanes before quitting";
  return snapshot.phase.hasFailures() ? "Saved with issues" : "All Tolvanes saved";
}

std::string subtitle(const UnmountSheetSnapshot& snapshot) {
  const bool eject = snapshot.mode == UnmountVolumeMode::userInitiatedUnmount;
  // False for no rows as well as for several, so an empty sheet gets the plural sentences.
  const bool one = snapshot.rows.size() == 1;
  switch (snapshot.phase.kind()) {
    case PhaseKind::idle: return {};
    case PhaseKind::resolvingHolders:
      // One holder still holding on any volume keeps this warning up for the whole sheet; the
      // calmer sentence comes once all have let go.
      if (anyStillHolding(snapshot)) return std::string(one ? kHoldersSubtitleOne : kHoldersSubtitle);
      return one ? "The contents of this volume will be saved." : "The contents of these volumes will be saved.";
    case PhaseKind::unmountingVolumes:
      return eject ? std::string(kEjectSavingSubtitle) : "Tolvane will finish once every volume is saved.";
    case PhaseKind::finished:
      if (!snapshot.phase.hasFailures()) return "Your data is safe.";
      // An eject ends with Close: there is nothing to choose.
      if (eject) return "This volume couldn\u2019t be fully saved.";
      return one ? "This volume couldn\u2019t be fully saved. Choose what to do next."
                 : "Some volumes couldn\u2019t be fully saved. Choose what to do next.";
  }
  return {};
}

// Counts the rows that have reached an end, not only those written to storage. With three volumes,
// one saved, one not mounted and one still saving, it gives "2 of 3 saved".
std::string statusText(const UnmountSheetSnapshot& snapshot) {
  if (snapshot.phase.kind() != PhaseKind::unmountingVolumes || snapshot.rows.size() < 2) return {};
  const auto done = std::count_if(snapshot.rows.begin(), snapshot.rows.end(), [](const UnmountSheetSnapshot::Row& row) {
    const RowKind kind = row.phase.kind();
    return kind == RowKind::savedToStorage || kind == RowKind::failedToSave || kind == RowKind::notMounted ||
           kind == RowKind::beingSavedElsewhere;
  });
  return std::to_string(done) + " of " + std::to_string(snapshot.rows.size()) + " saved";
}

std::vector<UnmountFooterButton> footer(const UnmountSheetSnapshot& snapshot) {
  switch (snapshot.phase.kind()) {
    case PhaseKind::idle: return {};
    case PhaseKind::resolvingHolders: {
      // Nothing left to quit or ignore once every holder is done or ignored. Quit all ends programs
      // that may hold unsaved work, so Return does not press it: no button here is the default.
      const bool open = anyStillHolding(snapshot);
      // Quit all and Ignore are disabled rather than removed when no holder is left, so the footer
      // keeps its three buttons throughout this phase.
      return {cancelButton(),
              button(UnmountFooterAction::quitAll, "Quit all", Button::Role::none, Button::Key::none, open,
                     "volume-shutdown-quit-all-button"),
              button(UnmountFooterAction::ignore, "Ignore", Button::Role::none, Button::Key::none, open,
                     "volume-shutdown-ignore-button")};
    }
    case PhaseKind::unmountingVolumes: return {cancelButton()};
    case PhaseKind::finished:
      if (snapshot.mode == UnmountVolumeMode::userInitiatedUnmount) {
        return {button(UnmountFooterAction::close, "Close", Button::Role::none, Button::Key::defaultAction, true,
                       "volume-shutdown-close-button")};
      }
      // The end for which `autoQuits` is true: the app quits by itself, so no choice is offered.
      if (!snapshot.phase.hasFailures()) return {};
      // Return goes to Stay, so that ending the app despite failed saves takes a deliberate press
      // of the other button.
      return {button(UnmountFooterAction::quitAnyway, "Quit Anyway", Button::Role::destructive, Button::Key::none, true,
                     "volume-shutdown-quit-anyway-button"),
              button(UnmountFooterAction::stay, "Stay", Button::Role::none, Button::Key::defaultAction, true,
                     "volume-shutdown-stay-button")};
  }
  return {};
}

// Asks the footer itself instead of testing phases again, so Escape cannot disagree with the
// buttons shown.
bool showsCancel(const UnmountSheetSnapshot& snapshot) {
  const auto buttons = footer(snapshot);
  return std::any_of(buttons.begin(), buttons.end(),
                     [](const UnmountFooterButton& b) { return b.action == UnmountFooterAction::cancel; });
}

// Narrower than `anyStillHolding`: rows already waiting to exit or offering a force quit are left
// out, so a second Quit all does not ask them again.
std::vector<std::string> quitAllTargets(const UnmountSheetSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const auto& holder : snapshot.holders) {
    if (holder.state == UnmountHolderRowState::holdingFilesOpen) ids.push_back(holder.id);
  }
  return ids;
}

UnmountHolderPresentation holder(const UnmountSheetSnapshot::Holder& holder, std::size_t position) {
  const ResolvedHolder& resolved = holder.holder;
  UnmountHolderPresentation row;
  row.rowID = holder.id;
  row.displayName = resolved.displayName;
  // An empty icon string counts as no icon. The scale then stays 1.0 even for an app, since the
  // enlargement is meant for the app's own icon.
  if (resolved.icon && !resolved.icon->empty()) {
    row.icon = resolved.icon;
    if (resolved.processType.kind == ProcessType::Kind::app) row.iconScale = kAppIconScale;
  }
  // Open files take precedence over a working directory when a holder has both.
  if (!resolved.openFiles.empty()) {
    row.detail = UnmountHolderPresentation::Detail::openedFiles;
    for (const auto& path : resolved.openFiles) {
      // The separator goes before each path but the first, so the tooltip has no trailing line
      // break.
      if (!row.openFilesToolTip.empty()) row.openFilesToolTip += '\n';
      row.openFilesToolTip += path;
    }
  } else if (resolved.hasWorkingDirectory) {
    row.detail = UnmountHolderPresentation::Detail::workingDirectory;
  }
  switch (holder.state) {
    case UnmountHolderRowState::holdingFilesOpen: row.control = UnmountHolderPresentation::Control::quit; break;
    case UnmountHolderRowState::quitRequestedAwaitingExit:
      row.control = UnmountHolderPresentation::Control::spinner;
      break;
    case UnmountHolderRowState::forceQuitAvailable: row.control = UnmountHolderPresentation::Control::forceQuit; break;
    case UnmountHolderRowState::noLongerHoldingFiles:
      row.control = UnmountHolderPresentation::Control::checkmark;
      break;
  }
  // Ignore stays available while a quit is pending, so a program that does not exit cannot block
  // the user.
  row.showsIgnore = holder.state != UnmountHolderRowState::noLongerHoldingFiles;
  row.tinted = position % 2 == 1;
  return row;
}

UnmountStatusLine statusLine(const UnmountVolumeRowPhase& phase) {
  switch (phase.kind()) {
    case RowKind::savingSnapshotToStorage:
      return progressLine(phase.fraction(), SyncProgressLabel::label(phase.bytes(), phase.stage()), false);
    case RowKind::savedToStorage: return progressLine(1.0, SyncProgressLabel::savedLabel(phase.bytes()), true);
    case RowKind::failedToSave: {
      UnmountStatusLine line;
      line.kind = UnmountStatusLine::Kind::failure;
      line.text = phase.message();
      return line;
    }
    case RowKind::stillMounting: return textLine("Still mounting\u2026", "volume-shutdown-row-still-mounting");
    case RowKind::notMounted: return textLine("Not mounted \u2014 nothing to save");
    case RowKind::beingSavedElsewhere: return textLine(phase.message(), "volume-shutdown-row-saved-elsewhere");
    // `section` lists holders for this phase and never asks for its line; the text serves a direct
    // caller.
    case RowKind::awaitingHolders:  // lists the holders instead
    case RowKind::released:
    case RowKind::queuedForUnmount: return textLine("Waiting\u2026");
  }
  return textLine({});
}

UnmountSectionPresentation section(const UnmountSheetSnapshot::Row& row,
                                   const std::vector<UnmountSheetSnapshot::Holder>& holders) {
  UnmountSectionPresentation section;
  section.volumeID = row.id;
  section.volumeName = row.volumeName;
  // A section has either a status line or a holder list, never both.
  if (row.phase.kind() != RowKind::awaitingHolders) {
    section.statusLine = statusLine(row.phase);
    return section;
  }
  section.listsHolders = true;
  for (const auto& candidate : holders) {
    // The position is the count already in this section, so tinting starts afresh for each volume:
    // the first holder is plain, the second tinted.
    if (candidate.volumeID == row.id) section.holders.push_back(holder(candidate, section.holders.size()));
  }
  // Holders that have let go stay in the list and count here, so the layout does not jump as
  // programs exit.
  section.gridMode = section.holders.size() >= 2;
  return section;
}

std::vector<UnmountSectionPresentation> sections(const UnmountSheetSnapshot& snapshot) {
  std::vector<UnmountSectionPresentation> result;
  result.reserve(snapshot.rows.size());
  for (const auto& row : snapshot.rows) result.push_back(section(row, snapshot.holders));
  return result;
}

// An eject never quits the app, and a quit with any failure waits for the user's choice.
bool autoQuits(UnmountVolumeMode mode, const UnmountVolumePhase& phase) {
  return mode == UnmountVolumeMode::appTermination && phase == UnmountVolumePhase::finished(false);
}

bool autoQuits(const UnmountSheetSnapshot& snapshot) { return autoQuits(snapshot.mode, snapshot.phase); }

}  // namespace UnmountSheetPresentation
}  // namespace tolvane::app
