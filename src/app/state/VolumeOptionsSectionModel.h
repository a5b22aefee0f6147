#pragma once

#include "app/state/ObservableValue.h"
#include "core/model/FileComparisonMethod.h"
#include "core/model/Volume.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

class AppPreferences;
class ErrorReporter;
class VolumeOptionsViewModel;

// The tabs of the options section.
enum class OptionsTab { normal, advanced };

// The rows of the options section that stand for one option of the draft. `fsEventsDisabled` is
// the inverted `fsEventsEnabled`; `fileComparisonMethod` is the group of the two method choices.
enum class OptionRow {
  mountAtLaunch,
  nobrowse,
  syncEnabled,
  periodicSyncEnabled,
  fsEventsDisabled,
  fileComparisonMethod,
  useRemoteStorage,
};

// The help link beside "Synchronization": offered until it opened once, then offered with a button
// that hides it for good (both flags live in the preferences, for every volume).
enum class HelpLinkState { offered, visited, hidden };

// One entry of the "Sync every" menu.
struct SyncIntervalChoice {
  std::string_view label;
  std::int64_t minutes;
};

// The state of the detail screen's options section: which rows show, which is last in its group,
// which carry the changed marker, the interval menu and the help link. Every control writes a field
// of the editor's draft; the section stores nothing else. Main executor.
class VolumeOptionsSectionModel {
 public:
  static constexpr std::array<SyncIntervalChoice, 7> kIntervals{{{"5 min", 5},
                                                                 {"15 min", 15},
                                                                 {"30 min", 30},
                                                                 {"1 hour", 60},
                                                                 {"6 hours", 360},
                                                                 {"12 hours", 720},
                                                                 {"24 hours", 1440}}};

  // `helpLinkAddress`: the help about saving (HelpPages' synchronization link; empty: none);
  // `alerts`: where a help link that opened nothing is said (none: only logged).
  VolumeOptionsSectionModel(std::shared_ptr<VolumeOptionsViewModel> editor, AppPreferences& preferences,
                            std::string helpLinkAddress, std::shared_ptr<ErrorReporter> alerts = nullptr);
  VolumeOptionsSectionModel(const VolumeOptionsSectionModel&) = delete;
  VolumeOptionsSectionModel& operator=(const VolumeOptionsSectionModel&) = delete;

  // The menu entry of `minutes`; none for a value that is none of the seven.
  [[nodiscard]] static std::optional<std::size_t> intervalIndex(std::int64_t minutes);
  // An address the desktop can open: a scheme, ":" and more, with no blanks or control characters.
  [[nodiscard]] static bool isOpenableAddress(std::string_view address);

  ObservableValue<OptionsTab> selectedTab{OptionsTab::normal};

  // The row's switch: on while the option is on (`fsEventsDisabled`: while events are off).
  [[nodiscard]] bool isOn(OptionRow row) const;
  // Writes the row's option into the draft (`fsEventsDisabled` writes the negation).
  void setOn(OptionRow row, bool on);
  // The draft differs from the committed volume in the row's option; never while the two are
  // different volumes.
  [[nodiscard]] bool isChanged(OptionRow row) const;
  // Whether the row is part of the section now: the saving rows only while saving is on; the
  // filesystem-events row never (inotify cannot be switched off per mount, so the switch would do
  // nothing here; its stored value is kept as it is).
  [[nodiscard]] bool isShown(OptionRow row) const;
  // The last shown row of its group draws no separator.
  [[nodiscard]] bool isLast(OptionRow row) const;
  // The "Filesystem Options" heading: only over a row it heads.
  [[nodiscard]] bool showsFilesystemOptions() const { return isShown(OptionRow::fsEventsDisabled); }
  // The "Sync every" menu: while periodic saving is on.
  [[nodiscard]] bool showsIntervalMenu() const;
  // What the Advanced tab says while none of its rows is shown (saving is off, so there is no
  // comparison method nor remote storage to choose): why it is empty and where to turn saving on.
  [[nodiscard]] std::optional<std::string> advancedTabNote() const;
  static constexpr std::string_view kAdvancedWithoutSaving =
      "These options are about saving, which is off for this Tolvane: its contents live only in memory. "
      "Turn on \u201CSync Tolvane\u201D in the Normal tab to choose how files are compared and where they are "
      "stored.";

  [[nodiscard]] std::optional<std::size_t> intervalIndex() const;
  // Stores the minutes of the chosen entry (an index outside the menu changes nothing).
  void chooseInterval(std::size_t index);
  [[nodiscard]] FileComparisonMethod comparisonMethod() const;
  void chooseComparisonMethod(FileComparisonMethod method);

  [[nodiscard]] HelpLinkState helpLinkState() const;
  // Whether the link has an address to open; without one it is disabled, so a click that opens
  // nothing never marks it visited.
  [[nodiscard]] bool helpLinkAvailable() const { return isOpenableAddress(helpLinkAddress_); }
  // Following the link: hands its address to `open`. Only a link that opened counts as visited; one
  // that opened nothing is logged and said in the window, and stays as it was. True when it opened.
  bool followHelpLink(const std::function<bool(const std::string& address)>& open);
  // The answer to "Learn More": OK hides the link for good, Cancel changes nothing.
  void answerHideHelpLink(bool confirmed);

  [[nodiscard]] VolumeOptionsViewModel& editor() const { return *editor_; }
  [[nodiscard]] const std::shared_ptr<VolumeOptionsViewModel>& sharedEditor() const { return editor_; }
  [[nodiscard]] AppPreferences& preferences() const { return preferences_; }

 private:
  void editOptions(const std::function<void(VolumeOptions&)>& edit);

  std::shared_ptr<VolumeOptionsViewModel> editor_;
  AppPreferences& preferences_;
  std::string helpLinkAddress_;
  std::shared_ptr<ErrorReporter> alerts_;
  // Last: disconnected before the rest goes.
  async::Connection draftChanges_;
};

}  // namespace tolvane::app
