/*
 * Turns the option rows of a volume's settings into reads and writes of the editor's draft, and
 * decides which rows show, which differ from the committed volume and which close their group.
 * Nothing is cached: each answer is worked out from the draft, the committed volume or the
 * preferences when asked. Edits to the options all pass through `editOptions`, whose assignment to
 * the draft is what the observer set up in the constructor reacts to. The help link's state lives
 * in the preferences instead, outside the draft.
 */
#include "app/state/VolumeOptionsSectionModel.h"

#include "app/state/AppPreferences.h"
#include "app/state/LinkOpening.h"
#include "app/state/VolumeOptionsViewModel.h"

#include <utility>

namespace tolvane::app {
namespace {

// The URI scheme alphabet, ASCII only and independent of the locale: a letter first, then also
// digits, "+", "-" and ".".
bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

VolumeOptionsSectionModel::VolumeOptionsSectionModel(std::shared_ptr<VolumeOptionsViewModel> editor,
                                                     AppPreferences& preferences, std::string helpLinkAddress,
                                                     std::shared_ptr<ErrorReporter> alerts)
    : editor_(std::move(editor)),
      preferences_(preferences),
      helpLinkAddress_(std::move(helpLinkAddress)),
      alerts_(std::move(alerts)) {
  // Every change of the draft after the first showing: an edit undone by hand gives a fresh remote
  // form (unless a validated remote waits).
  draftChanges_ = editor_->draft.observe([this](const Volume& draft) { editor_->resetRemoteFormIfClean(draft); });
}

// Exact matches only: a stored interval that is not in the table gives no index rather than the
// nearest entry.
std::optional<std::size_t> VolumeOptionsSectionModel::intervalIndex(std::int64_t minutes) {
  for (std::size_t index = 0; index < kIntervals.size(); ++index) {
    if (kIntervals[index].minutes == minutes) return index;
  }
  return std::nullopt;
}

// Checks the form only: a scheme, a colon and something after it, with no blanks or control
// characters. "mailto:x" passes; "https:" fails because the colon is last, "1a:b" because the
// scheme starts with a digit, and an empty address because it has no colon.
bool VolumeOptionsSectionModel::isOpenableAddress(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return false;
  for (std::size_t index = 0; index < colon; ++index) {
    if (!isSchemeCharacter(address[index], index == 0)) return false;
  }
  for (const char c : address) {
    // Where `char` is signed, bytes from 0x80 up would be negative and fall under the 0x20 test;
    // as unsigned they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool VolumeOptionsSectionModel::isOn(OptionRow row) const {
  const VolumeOptions& options = editor_->draft.get().options;
  switch (row) {
    case OptionRow::mountAtLaunch: return options.mountAtLaunch;
    case OptionRow::nobrowse: return options.nobrowse;
    case OptionRow::syncEnabled: return options.syncEnabled;
    case OptionRow::periodicSyncEnabled: return options.periodicSyncEnabled;
    // The row says "disabled" while the option says "enabled", so the value is inverted here and
    // again in `setOn`.
    case OptionRow::fsEventsDisabled: return !options.fsEventsEnabled;
    case OptionRow::fileComparisonMethod: return options.persistenceFileComparisonMethod == FileComparisonMethod::checksum;
    case OptionRow::useRemoteStorage: return options.useRemoteStorage;
  }
  return false;
}

// Writes the inverse of what `isOn` reads, so a row reads back the value it was given. Switching
// the comparison row off picks size and modification time.
void VolumeOptionsSectionModel::setOn(OptionRow row, bool on) {
  editOptions([&](VolumeOptions& options) {
    switch (row) {
      case OptionRow::mountAtLaunch: options.mountAtLaunch = on; break;
      case OptionRow::nobrowse: options.nobrowse = on; break;
      case OptionRow::syncEnabled: options.syncEnabled = on; break;
      case OptionRow::periodicSyncEnabled: options.periodicSyncEnabled = on; break;
      case OptionRow::fsEventsDisabled: options.fsEventsEnabled = !on; break;
      case OptionRow::fileComparisonMethod:
        options.persistenceFileComparisonMethod = on ? FileComparisonMethod::checksum : FileComparisonMethod::sizeAndModTime;
        break;
      case OptionRow::useRemoteStorage: options.useRemoteStorage = on; break;
    }
  });
}

bool VolumeOptionsSectionModel::isChanged(OptionRow row) const {
  const Volume& draft = editor_->draft.get();
  const Volume& committed = editor_->committedVolume.get();
  // A draft and a committed volume of different ids are not two versions of one volume, so their
  // differences do not count as edits.
  if (draft.id() != committed.id()) return false;
  const VolumeOptions& a = draft.options;
  const VolumeOptions& b = committed.options;
  switch (row) {
    case OptionRow::mountAtLaunch: return a.mountAtLaunch != b.mountAtLaunch;
    case OptionRow::nobrowse: return a.nobrowse != b.nobrowse;
    case OptionRow::syncEnabled: return a.syncEnabled != b.syncEnabled;
    case OptionRow::periodicSyncEnabled: return a.periodicSyncEnabled != b.periodicSyncEnabled;
    case OptionRow::fsEventsDisabled: return a.fsEventsEnabled != b.fsEventsEnabled;
    case OptionRow::fileComparisonMethod: return a.persistenceFileComparisonMethod != b.persistenceFileComparisonMethod;
    case OptionRow::useRemoteStorage: return a.useRemoteStorage != b.useRemoteStorage;
  }
  return false;
}

// Rows that depend on saving vanish with `syncEnabled`, but their stored values are kept and
// reappear when it is switched on again. The remote row also needs its feature to be enabled.
bool VolumeOptionsSectionModel::isShown(OptionRow row) const {
  const bool saving = editor_->draft.get().options.syncEnabled;
  switch (row) {
    case OptionRow::mountAtLaunch:
    case OptionRow::nobrowse:
    case OptionRow::syncEnabled: return true;
    case OptionRow::periodicSyncEnabled:
    case OptionRow::fileComparisonMethod: return saving;
    case OptionRow::fsEventsDisabled: return false;
    case OptionRow::useRemoteStorage: return saving && featureRemoteStorageEnabled();
  }
  return false;
}

// The note appears only when none of the tab's rows shows. Since the comparison row shows exactly
// while saving is on, that comes down to saving being off.
std::optional<std::string> VolumeOptionsSectionModel::advancedTabNote() const {
  for (const OptionRow row : {OptionRow::fsEventsDisabled, OptionRow::fileComparisonMethod, OptionRow::useRemoteStorage}) {
    if (isShown(row)) return std::nullopt;
  }
  return std::string(kAdvancedWithoutSaving);
}

bool VolumeOptionsSectionModel::isLast(OptionRow row) const {
  switch (row) {
    // "System Integration": mount at launch, then hide.
    case OptionRow::mountAtLaunch: return !isShown(OptionRow::nobrowse);
    case OptionRow::nobrowse: return true;
    // "Synchronization": the saving switch keeps its separator; the periodic row hands the group's
    // closing line to the interval menu below it while that shows.
    case OptionRow::syncEnabled: return false;
    case OptionRow::periodicSyncEnabled: return showsIntervalMenu();
    // "Filesystem Options" holds the one row.
    case OptionRow::fsEventsDisabled: return true;
    // With the remote row hidden, the comparison row closes the group; otherwise the remote row
    // does.
    case OptionRow::fileComparisonMethod: return !isShown(OptionRow::useRemoteStorage);
    case OptionRow::useRemoteStorage: return true;
  }
  return false;
}

// Both switches count: with saving off, a periodic switch that is still on in the draft does not
// bring up the menu.
bool VolumeOptionsSectionModel::showsIntervalMenu() const {
  return isShown(OptionRow::periodicSyncEnabled) && editor_->draft.get().options.periodicSyncEnabled;
}

std::optional<std::size_t> VolumeOptionsSectionModel::intervalIndex() const {
  return intervalIndex(editor_->draft.get().options.periodicSyncIntervalMinutes);
}

// An index past the table is ignored and leaves the draft unassigned.
void VolumeOptionsSectionModel::chooseInterval(std::size_t index) {
  if (index >= kIntervals.size()) return;
  editOptions([&](VolumeOptions& options) { options.periodicSyncIntervalMinutes = kIntervals[index].minutes; });
}

FileComparisonMethod VolumeOptionsSectionModel::comparisonMethod() const {
  return editor_->draft.get().options.persistenceFileComparisonMethod;
}

// Sets the same field as the `fileComparisonMethod` row, so that switch follows the choice made
// here.
void VolumeOptionsSectionModel::chooseComparisonMethod(FileComparisonMethod method) {
  editOptions([&](VolumeOptions& options) { options.persistenceFileComparisonMethod = method; });
}

HelpLinkState VolumeOptionsSectionModel::helpLinkState() const {
  // Hidden wins over visited, whether or not the link was ever followed.
  if (preferences_.syncHelpLinkHidden()) return HelpLinkState::hidden;
  return preferences_.syncHelpLinkClicked() ? HelpLinkState::visited : HelpLinkState::offered;
}

// True only when the page was opened; on either failure the preference stays as it was, so the
// link is still offered.
bool VolumeOptionsSectionModel::followHelpLink(const std::function<bool(const std::string& address)>& open) {
  if (!isOpenableAddress(helpLinkAddress_)) return false;
  // Marked only once the page is up: "Hide this link" must not be offered for a page never seen.
  if (!LinkOpening::open(open, helpLinkAddress_, LinkOpening::kHelpPage, alerts_)) return false;
  preferences_.setSyncHelpLinkClicked(true);
  return true;
}

// Declining writes nothing, so the link keeps its present state.
void VolumeOptionsSectionModel::answerHideHelpLink(bool confirmed) {
  if (confirmed) preferences_.setSyncHelpLinkHidden(true);
}

// The edit works on a copy that is then assigned whole, so the draft's observers see the finished
// change and not a half-made one. The other fields of the volume go back as they were.
void VolumeOptionsSectionModel::editOptions(const std::function<void(VolumeOptions&)>& edit) {
  Volume edited = editor_->draft.get();
  edit(edited.options);
  editor_->draft.set(std::move(edited));
}

}  // namespace tolvane::app
