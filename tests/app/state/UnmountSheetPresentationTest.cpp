/*
 * Checks how the unmount sheet's state becomes what the user sees, and when a clean finish makes
 * the app quit by itself. The presentation tests build a plain snapshot by hand and pass it, or a
 * row or holder from it, to functions that return titles, buttons, sections and status lines. One
 * test fills a real controller and takes the snapshot from it, which ties the two halves together.
 * The auto-quit tests share one manual executor between the controller and the timer, set the
 * controller's phase, and advance the clock by hand, so the order of phase changes and advances
 * decides each result.
 */
#include "app/state/SyncProgressLabel.h"
#include "app/state/UnmountAutoQuit.h"
#include "app/state/UnmountSheetPresentation.h"
#include "app/state/UnmountVolumeController.h"
#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using namespace UnmountSheetPresentation;
using PresentationPhase = UnmountVolumePhase;
using RowPhase = UnmountVolumeRowPhase;
using State = UnmountHolderRowState;
using FooterAction = UnmountFooterAction;
using Snapshot = UnmountSheetSnapshot;
using Control = UnmountHolderPresentation::Control;
using Detail = UnmountHolderPresentation::Detail;

const Uuid kWork = *Uuid::parse("0F8E4A52-1C3B-4D5E-9A6F-7B8C9D0E1F2A");
const Uuid kMusic = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Uuid kCache = *Uuid::parse("11111111-2222-4333-8444-555555555555");

constexpr auto kTerm = UnmountVolumeMode::appTermination;
constexpr auto kEject = UnmountVolumeMode::userInitiatedUnmount;

// It says what Quit does: SIGTERM, which most programs take without offering to save.
const std::string kHolding =
    "Apps still using these volumes must let go before the contents can be saved with integrity. Quit ends them "
    "(SIGTERM): most close at once without asking to save, so save your work in them first.";
const std::string kWillSave = "The contents of these volumes will be saved.";
// A sheet of one volume says so.
const std::string kHoldingOne =
    "Apps still using this volume must let go before its contents can be saved with integrity. Quit ends them "
    "(SIGTERM): most close at once without asking to save, so save your work in them first.";
const std::string kWillSaveOne = "The contents of this volume will be saved.";

// The result has a working directory, no open files and no icon. Tests that care about those
// fields overwrite them afterwards.
ResolvedHolder process(std::string id, std::string name) {
  return {.id = std::move(id), .displayName = std::move(name), .icon = std::nullopt, .holderPIDs = {10}, .openFiles = {},
          .hasWorkingDirectory = true, .processType = ProcessType::process(), .heldProcesses = {}};
}

// Builds the row id in the form the controller's holder rows use, the volume's UUID, a colon and
// the holder's id, so expected ids can be written as kWork.string() + ":pid:1".
Snapshot::Holder holder(const Uuid& volume, std::string id, State state) {
  return {volume.string() + ":" + id, volume, state, process(id, "sleep")};
}

// Leaving out rows gives one volume waiting for its holders, and so the singular sentences.
// Passing {} gives no rows at all, for which the subtitles use the plural, as they do for two.
Snapshot snapshot(UnmountVolumeMode mode, PresentationPhase phase, std::vector<Snapshot::Row> rows = {{kWork, "Work", RowPhase::awaitingHolders()}},
                  std::vector<Snapshot::Holder> holders = {}) {
  return {phase, mode, std::move(rows), std::move(holders)};
}

// Keeps the buttons' order, so a comparison also checks where each button stands. The enabled
// flags are pulled out separately, which lets a case list both next to each other.
std::vector<FooterAction> actions(const std::vector<UnmountFooterButton>& buttons) {
  std::vector<FooterAction> result;
  for (const auto& button : buttons) result.push_back(button.action);
  return result;
}

std::vector<bool> enabled(const std::vector<UnmountFooterButton>& buttons) {
  std::vector<bool> result;
  for (const auto& button : buttons) result.push_back(button.enabled);
  return result;
}

TEST(UnmountSheetPresentationTest, TitleSubtitleAndFooterFollowModePhaseAndHolders) {
  // The first two states count as still holding the volume, the third does not. That alone
  // switches the subtitle between asking the user to let go and promising the save, and turns Quit
  // all and Ignore on or off.
  const auto open = holder(kWork, "pid:1", State::holdingFilesOpen);
  const auto asked = holder(kWork, "pid:2", State::quitRequestedAwaitingExit);
  const auto done = holder(kWork, "pid:3", State::noLongerHoldingFiles);
  struct Case {
    const char* what;
    Snapshot snapshot;
    std::string title;
    std::string subtitle;
    std::vector<FooterAction> footer;
    std::vector<bool> enabled;
  };
  // The wording depends on the mode, the phase, the number of rows and the holders. While holders
  // are being resolved the three buttons stay in place and only their enabled flags change; Cancel
  // stays enabled. A finished quit offers buttons only after failures, since a clean one has
  // nothing left to ask, whereas a finished eject offers Close either way. With no rows, the eject
  // title has an empty name between its quotes.
  const std::vector<Case> cases = {
      {"idle", snapshot(kTerm, PresentationPhase::idle()), "Saving Tolvanes before quitting", "", {}, {}},
      {"quit: holders open", snapshot(kTerm, PresentationPhase::resolvingHolders(), {}, {done, open}),
       "Saving Tolvanes before quitting", kHolding, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, true, true}},
      {"quit: only a holder asked to quit still holds", snapshot(kTerm, PresentationPhase::resolvingHolders(), {}, {asked}),
       "Saving Tolvanes before quitting", kHolding, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, true, true}},
      {"quit: every holder done or ignored", snapshot(kTerm, PresentationPhase::resolvingHolders(), {}, {done}),
       "Saving Tolvanes before quitting", kWillSave, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, false, false}},
      {"quit: no holder yet", snapshot(kTerm, PresentationPhase::resolvingHolders(), {}), "Saving Tolvanes before quitting", kWillSave,
       {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, false, false}},
      {"quit: one volume, holders open", snapshot(kTerm, PresentationPhase::resolvingHolders(), {{kWork, "Work", RowPhase::awaitingHolders()}}, {open}),
       "Saving Tolvanes before quitting", kHoldingOne, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, true, true}},
      {"quit: one volume, no holder", snapshot(kTerm, PresentationPhase::resolvingHolders()), "Saving Tolvanes before quitting",
       kWillSaveOne, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, false, false}},
      {"quit: two volumes, holders open", snapshot(kTerm, PresentationPhase::resolvingHolders(), {{kWork, "Work", RowPhase::awaitingHolders()}, {kMusic, "Music", RowPhase::awaitingHolders()}}, {open}),
       "Saving Tolvanes before quitting", kHolding, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, true, true}},
      {"quit: unmounting", snapshot(kTerm, PresentationPhase::unmountingVolumes()), "Saving Tolvanes before quitting",
       "Tolvane will finish once every volume is saved.", {FooterAction::cancel}, {true}},
      {"quit: finished with failures", snapshot(kTerm, PresentationPhase::finished(true), {}), "Saved with issues",
       "Some volumes couldn\u2019t be fully saved. Choose what to do next.", {FooterAction::quitAnyway, FooterAction::stay},
       {true, true}},
      {"quit: one volume finished with failures", snapshot(kTerm, PresentationPhase::finished(true)), "Saved with issues",
       "This volume couldn\u2019t be fully saved. Choose what to do next.", {FooterAction::quitAnyway, FooterAction::stay},
       {true, true}},
      {"quit: finished clean", snapshot(kTerm, PresentationPhase::finished(false)), "All Tolvanes saved", "Your data is safe.", {}, {}},
      {"eject: holders open", snapshot(kEject, PresentationPhase::resolvingHolders(), {{kWork, "Work", RowPhase::awaitingHolders()}}, {open}),
       "Eject \u201CWork\u201D", kHoldingOne, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, true, true}},
      {"eject: every holder gone", snapshot(kEject, PresentationPhase::resolvingHolders(), {{kWork, "Work", RowPhase::awaitingHolders()}}, {done}),
       "Eject \u201CWork\u201D", kWillSaveOne, {FooterAction::cancel, FooterAction::quitAll, FooterAction::ignore}, {true, false, false}},
      // Not the quit's sentence: the app goes on after an eject.
      {"eject: saving", snapshot(kEject, PresentationPhase::unmountingVolumes()), "Eject \u201CWork\u201D",
       "The volume will be ejected once its contents are saved.", {FooterAction::cancel}, {true}},
      {"eject: finished clean", snapshot(kEject, PresentationPhase::finished(false)), "Eject \u201CWork\u201D", "Your data is safe.",
       {FooterAction::close}, {true}},
      {"eject: finished with failures", snapshot(kEject, PresentationPhase::finished(true)), "Eject \u201CWork\u201D",
       "This volume couldn\u2019t be fully saved.", {FooterAction::close}, {true}},
      {"eject: no rows", snapshot(kEject, PresentationPhase::idle(), {}), "Eject \u201C\u201D", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(title(c.snapshot), c.title);
    EXPECT_EQ(subtitle(c.snapshot), c.subtitle);
    const auto buttons = footer(c.snapshot);
    EXPECT_EQ(actions(buttons), c.footer);
    EXPECT_EQ(enabled(buttons), c.enabled);
    // Derives the expected value from the footer column: Cancel, where there is one, comes first.
    // An empty footer has to be tested before front() is read.
    EXPECT_EQ(showsCancel(c.snapshot), !c.footer.empty() && c.footer.front() == FooterAction::cancel);
  }
}

TEST(UnmountSheetPresentationTest, EachFooterButtonHasItsLabelRoleKeyAndName) {
  using Role = UnmountFooterButton::Role;
  using Key = UnmountFooterButton::Key;
  std::vector<UnmountFooterButton> all;
  // The three snapshots give 3 + 2 + 1 = 6 buttons, in the order of the list below. The first
  // needs a holder with files open: without one, Quit all and Ignore would come back disabled and
  // not match.
  for (const auto& s : {snapshot(kTerm, PresentationPhase::resolvingHolders(), {}, {holder(kWork, "pid:1", State::holdingFilesOpen)}),
                        snapshot(kTerm, PresentationPhase::finished(true)), snapshot(kEject, PresentationPhase::finished(false))}) {
    const auto buttons = footer(s);
    all.insert(all.end(), buttons.begin(), buttons.end());
  }
  // The object names are part of the comparison, so renaming one fails here. After a failed finish
  // the default key belongs to Stay, and Quit Anyway has no key, so quitting in spite of the
  // failure takes a deliberate press.
  const std::vector<UnmountFooterButton> expected = {
      {FooterAction::cancel, "Cancel", Role::cancel, Key::cancelAction, true, "volume-shutdown-cancel-button"},
      // Quit all can lose a program's unsaved work: Return does not press it.
      {FooterAction::quitAll, "Quit all", Role::none, Key::none, true, "volume-shutdown-quit-all-button"},
      {FooterAction::ignore, "Ignore", Role::none, Key::none, true, "volume-shutdown-ignore-button"},
      {FooterAction::quitAnyway, "Quit Anyway", Role::destructive, Key::none, true, "volume-shutdown-quit-anyway-button"},
      {FooterAction::stay, "Stay", Role::none, Key::defaultAction, true, "volume-shutdown-stay-button"},
      {FooterAction::close, "Close", Role::none, Key::defaultAction, true, "volume-shutdown-close-button"},
  };
  EXPECT_EQ(all, expected);
}

// Holders already asked to quit, ready for a force quit, or done are left out, so Quit all does
// not repeat a request or escalate one. The targets are row ids in the order of the holders: pid:1
// appears twice because it holds two volumes, and each row is a target of its own.
TEST(UnmountSheetPresentationTest, QuitAllTargetsOnlyHoldersThatStillHoldFilesOpen) {
  const auto s = snapshot(kTerm, PresentationPhase::resolvingHolders(),
                          {{kWork, "Work", RowPhase::awaitingHolders()}, {kMusic, "Music", RowPhase::awaitingHolders()}},
                          {holder(kWork, "pid:1", State::holdingFilesOpen), holder(kWork, "pid:2", State::quitRequestedAwaitingExit),
                           holder(kMusic, "pid:3", State::forceQuitAvailable), holder(kMusic, "pid:1", State::holdingFilesOpen),
                           holder(kWork, "pid:4", State::noLongerHoldingFiles)});
  EXPECT_EQ(quitAllTargets(s), (std::vector<std::string>{kWork.string() + ":pid:1", kMusic.string() + ":pid:1"}));
}

TEST(UnmountSheetPresentationTest, StatusCountsDoneVolumesWhileTwoOrMoreAreUnmounted) {
  // One saved, one failed and one still saving volume give "2 of 3 saved" while unmounting: the
  // count is of volumes with nothing more to wait for, so a failure is included.
  const std::vector<Snapshot::Row> three = {
      {kWork, "Work", RowPhase::savedToStorage(10)},
      {kMusic, "Music", RowPhase::failedToSave("Couldn\u2019t save", true)},
      {kCache, "Cache", RowPhase::savingSnapshotToStorage(0.5, 10, SaveSyncStage::saving)}};
  struct Case {
    const char* what;
    Snapshot snapshot;
    std::string status;
  };
  // Saved, failed, saved elsewhere and not mounted count as done. Saving, still mounting, queued,
  // released and awaiting holders do not. The text is empty for a single row and outside the
  // unmounting phase, even when the rows are the same three.
  const std::vector<Case> cases = {
      {"saved, failed, saving", snapshot(kTerm, PresentationPhase::unmountingVolumes(), three), "2 of 3 saved"},
      {"saved by another program counts as done",
       snapshot(kTerm, PresentationPhase::unmountingVolumes(),
                {{kWork, "Work", RowPhase::beingSavedElsewhere("Being saved by the Tolvane helper")},
                 {kMusic, "Music", RowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving)}}),
       "1 of 2 saved"},
      {"not mounted counts as done",
       snapshot(kTerm, PresentationPhase::unmountingVolumes(),
                {{kWork, "Work", RowPhase::notMounted()}, {kMusic, "Music", RowPhase::stillMounting()},
                 {kCache, "Cache", RowPhase::queuedForUnmount()}}),
       "1 of 3 saved"},
      {"none done yet",
       snapshot(kTerm, PresentationPhase::unmountingVolumes(),
                {{kWork, "Work", RowPhase::released()}, {kMusic, "Music", RowPhase::awaitingHolders()}}),
       "0 of 2 saved"},
      {"one row: empty even while unmounting", snapshot(kTerm, PresentationPhase::unmountingVolumes(), {{kWork, "Work", RowPhase::savedToStorage(1)}}), ""},
      {"other phases: empty", snapshot(kTerm, PresentationPhase::finished(true), three), ""},
      {"resolving: empty", snapshot(kTerm, PresentationPhase::resolvingHolders(), three), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(statusText(c.snapshot), c.status);
  }
}

TEST(UnmountSheetPresentationTest, EachRowPhaseHasItsStatusLine) {
  using Kind = UnmountStatusLine::Kind;
  struct Case {
    RowPhase phase;
    Kind kind;
    std::optional<double> fraction;
    std::string barName;
    std::string label;
    bool checkmark;
    std::string text;
    std::string name;
  };
  // The bar's object name depends on whether a fraction is known, so code that looks the bar up by
  // name can tell a moving bar from a measured one.
  const std::string bar = "volume-shutdown-row-bar";
  const std::string indeterminate = "volume-shutdown-row-bar-indeterminate";
  // A phase becomes a progress bar, a failure message or a plain text, and the fields that belong
  // to the other kinds stay empty. A missing fraction stays missing and is not turned into zero.
  // With zero bytes the label is the bare word; with a byte count it comes from SyncProgressLabel.
  // A saved volume shows a full bar, 1.0, and is the one case with a checkmark.
  const std::vector<Case> cases = {
      {RowPhase::savingSnapshotToStorage(std::nullopt, 0, SaveSyncStage::saving), Kind::progress, std::nullopt,
       indeterminate, "Saving\u2026", false, "", ""},
      {RowPhase::savingSnapshotToStorage(0.25, 0, SaveSyncStage::reimporting), Kind::progress, 0.25, bar,
       "Reimporting\u2026", false, "", ""},
      {RowPhase::savingSnapshotToStorage(0.5, 1'500'000, SaveSyncStage::saving), Kind::progress, 0.5, bar,
       SyncProgressLabel::label(1'500'000, SaveSyncStage::saving), false, "", ""},
      {RowPhase::savedToStorage(0), Kind::progress, 1.0, bar, "Saved", true, "", ""},
      {RowPhase::savedToStorage(2'000'000), Kind::progress, 1.0, bar, SyncProgressLabel::savedLabel(2'000'000), true, "", ""},
      {RowPhase::failedToSave(std::string(UnmountVolumeController::kSaveFailedMessage), true), Kind::failure,
       std::nullopt, "", "", false, std::string(UnmountVolumeController::kSaveFailedMessage), ""},
      // A soft failure reads the same way: only its message.
      {RowPhase::failedToSave("Saved partly", false), Kind::failure, std::nullopt, "", "", false, "Saved partly", ""},
      {RowPhase::stillMounting(), Kind::text, std::nullopt, "", "", false, "Still mounting\u2026",
       "volume-shutdown-row-still-mounting"},
      {RowPhase::notMounted(), Kind::text, std::nullopt, "", "", false, "Not mounted \u2014 nothing to save", ""},
      {RowPhase::beingSavedElsewhere("Being saved by the tolvane command \u2014 it finishes on its own."), Kind::text,
       std::nullopt, "", "", false, "Being saved by the tolvane command \u2014 it finishes on its own.",
       "volume-shutdown-row-saved-elsewhere"},
      {RowPhase::released(), Kind::text, std::nullopt, "", "", false, "Waiting\u2026", ""},
      {RowPhase::queuedForUnmount(), Kind::text, std::nullopt, "", "", false, "Waiting\u2026", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    const UnmountStatusLine line = statusLine(c.phase);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.fraction, c.fraction);
    EXPECT_EQ(line.barObjectName, c.barName);
    EXPECT_EQ(line.label, c.label);
    EXPECT_EQ(line.checkmarkVisible, c.checkmark);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.objectName, c.name);
  }
  // The table takes its expected label from SyncProgressLabel itself, so a wrong label there could
  // agree with itself. This pins the start of the text on its own: rfind with position 0 returns 0
  // only for a prefix.
  EXPECT_EQ(SyncProgressLabel::label(1'500'000, SaveSyncStage::saving).rfind("Saving ", 0), 0U);
}

TEST(UnmountSheetPresentationTest, SectionsListTheirOwnHoldersOnlyWhileAwaitingThem) {
  // The holder of kMusic sits between those of kWork, so a section has to filter by volume and not
  // take a run of neighbours. For kWork this leaves pid:1, pid:3 and pid:4, in that order.
  const std::vector<Snapshot::Holder> holders = {
      holder(kWork, "pid:1", State::holdingFilesOpen), holder(kMusic, "pid:2", State::holdingFilesOpen),
      holder(kWork, "pid:3", State::holdingFilesOpen), holder(kWork, "pid:4", State::holdingFilesOpen)};
  struct Case {
    const char* what;
    Snapshot::Row row;
    bool listsHolders;
    bool gridMode;
    std::vector<std::string> ids;
    bool hasStatusLine;
  };
  // The row's phase decides between a holder list and a status line. An awaiting row keeps its
  // list even when it is empty, and has no status line; a released row drops holders that are
  // still in the snapshot. Three holders turn on the grid, one or none does not.
  const std::vector<Case> cases = {
      {"three holders: the grid", {kWork, "Work", RowPhase::awaitingHolders()}, true, true,
       {kWork.string() + ":pid:1", kWork.string() + ":pid:3", kWork.string() + ":pid:4"}, false},
      {"one holder: listed, not the grid", {kMusic, "Music", RowPhase::awaitingHolders()}, true, false,
       {kMusic.string() + ":pid:2"}, false},
      {"no holder: an empty list", {kCache, "Cache", RowPhase::awaitingHolders()}, true, false, {}, false},
      {"released: a status line although holders are known", {kWork, "Work", RowPhase::released()}, false, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnmountSectionPresentation s = section(c.row, holders);
    EXPECT_EQ(s.volumeID, c.row.id);
    EXPECT_EQ(s.volumeName, c.row.volumeName);
    EXPECT_EQ(s.listsHolders, c.listsHolders);
    EXPECT_EQ(s.gridMode, c.gridMode);
    std::vector<std::string> ids;
    for (const auto& h : s.holders) ids.push_back(h.rowID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(s.statusLine.has_value(), c.hasStatusLine);
  }
  // Sections follow the order of the rows, Music first, although the first holder in the list
  // belongs to Work.
  const auto all = sections(snapshot(kTerm, PresentationPhase::resolvingHolders(),
                                     {{kMusic, "Music", RowPhase::awaitingHolders()}, {kWork, "Work", RowPhase::awaitingHolders()}},
                                     holders));
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].volumeName, "Music");
  EXPECT_EQ(all[1].holders.size(), 3U);
}

TEST(UnmountSheetPresentationTest, TheTintAlternatesFromTheSecondHolderOfEachVolume) {
  const std::vector<Snapshot::Holder> holders = {
      holder(kWork, "pid:1", State::holdingFilesOpen), holder(kMusic, "pid:2", State::holdingFilesOpen),
      holder(kWork, "pid:3", State::holdingFilesOpen), holder(kWork, "pid:4", State::holdingFilesOpen)};
  // The position that picks the tint is counted within the section. Work's holders stand at 0, 2
  // and 3 of the whole list but at 0, 1 and 2 of their own, which gives false, true, false.
  // Counted over the whole list, Music's holder at position 1 would be tinted, and the check below
  // expects that it is not.
  const auto work = section({kWork, "Work", RowPhase::awaitingHolders()}, holders);
  std::vector<bool> tints;
  for (const auto& h : work.holders) tints.push_back(h.tinted);
  EXPECT_EQ(tints, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(section({kMusic, "Music", RowPhase::awaitingHolders()}, holders).holders.at(0).tinted);
}

TEST(UnmountSheetPresentationTest, EachHolderStateHasItsControl) {
  struct Case {
    State state;
    Control control;
    bool ignore;
  };
  // Ignore stays on offer while a holder can still block the volume, also during the wait after a
  // quit request, and disappears once the holder is done.
  for (const Case& c : {Case{State::holdingFilesOpen, Control::quit, true},
                        Case{State::quitRequestedAwaitingExit, Control::spinner, true},
                        Case{State::forceQuitAvailable, Control::forceQuit, true},
                        Case{State::noLongerHoldingFiles, Control::checkmark, false}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // The qualified name is needed: the helper called holder in this unnamed namespace hides the
    // function of that name brought in by the using directive. The inner call is the helper, the
    // outer one is the code under test.
    const auto row = UnmountSheetPresentation::holder(holder(kWork, "pid:1", c.state), 0);
    EXPECT_EQ(row.control, c.control);
    EXPECT_EQ(row.showsIgnore, c.ignore);
    EXPECT_EQ(row.rowID, kWork.string() + ":pid:1");
  }
}

// Stands in for a running application so that a holder can be of the app kind. Ending it does
// nothing, as the presentation only reads. It reports an icon of its own, yet the case of an
// application without an icon expects none, so the row's icon comes from the holder and not from
// this handle.
class FakeApp final : public RunningAppHandle {
 public:
  std::string displayName() const override { return "Text Editor"; }
  std::optional<std::string> icon() const override { return "org.example.Editor"; }
  void terminate() const override {}
  void forceTerminate() const override {}
};

TEST(UnmountSheetPresentationTest, OpenFilesComeBeforeTheWorkingDirectoryAndAppIconsAreDrawnLarger) {
  struct Case {
    const char* what;
    std::vector<std::string> openFiles;
    bool workingDirectory;
    bool app;
    std::optional<std::string> icon;
    Detail detail;
    std::string toolTip;
    std::optional<std::string> shownIcon;
    double scale;
  };
  // Open files win over a working directory when a holder has both. The tool tip is the paths
  // joined by newlines, with markup characters such as <i> and & passed through unchanged, so
  // whatever displays it must treat it as plain text. The larger scale needs both an application
  // and a non-empty icon name; an empty name is treated as no icon.
  const std::vector<Case> cases = {
      {"open files and a working directory", {"/v/a.txt", "/v/b/<i>c</i>&.txt"}, true, false, std::nullopt,
       Detail::openedFiles, "/v/a.txt\n/v/b/<i>c</i>&.txt", std::nullopt, 1.0},
      {"a working directory only", {}, true, false, std::nullopt, Detail::workingDirectory, "", std::nullopt, 1.0},
      {"neither", {}, false, false, std::nullopt, Detail::none, "", std::nullopt, 1.0},
      {"an application with its icon", {"/v/a.txt"}, false, true, "org.example.Editor", Detail::openedFiles, "/v/a.txt",
       "org.example.Editor", kAppIconScale},
      {"an application without an icon", {}, true, true, std::nullopt, Detail::workingDirectory, "", std::nullopt, 1.0},
      {"an empty icon name is no icon", {}, true, true, "", Detail::workingDirectory, "", std::nullopt, 1.0},
      {"a process never scales its icon", {}, true, false, "/usr/share/pixmaps/x.png", Detail::workingDirectory, "",
       "/usr/share/pixmaps/x.png", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot::Holder h = holder(kWork, "pid:1", State::holdingFilesOpen);
    // The helper's holder starts with a working directory, so the three fields are overwritten in
    // each case, also where the new value is empty or false.
    h.holder.openFiles = c.openFiles;
    h.holder.hasWorkingDirectory = c.workingDirectory;
    h.holder.icon = c.icon;
    if (c.app) h.holder.processType = ProcessType::app(std::make_shared<FakeApp>());
    const auto row = UnmountSheetPresentation::holder(h, 0);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.openFilesToolTip, c.toolTip);
    EXPECT_EQ(row.icon, c.shownIcon);
    EXPECT_DOUBLE_EQ(row.iconScale, c.scale);
  }
  // The table compares against the constant itself and would accept a changed one. This line fixes
  // its value.
  EXPECT_DOUBLE_EQ(kAppIconScale, 1.2427184466019416);
}

// Takes the executor from the caller, so that a test can advance the same clock its controller
// uses. The executor has to outlive the controller.
std::shared_ptr<UnmountVolumeController> makeController(async::Executor& executor) {
  return std::make_shared<UnmountVolumeController>(executor, VolumeHolderResolver{},
                                                   std::make_shared<VolumeRuntimeStore>(), nullptr);
}

TEST(UnmountSheetPresentationTest, TheSnapshotCopiesTheControllersRowsAndHolders) {
  async::ManualExecutor executor;
  const auto controller = makeController(executor);
  controller->mode.set(kEject);
  controller->phase.set(PresentationPhase::resolvingHolders());
  controller->rows.set({std::make_shared<UnmountVolumeRow>(kWork, "Work", "/home/ann/Work", RowPhase::awaitingHolders())});
  auto row = std::make_shared<UnmountHolderRow>(process("pid:7", "vim"), kWork, "Work");
  // A new holder row starts as holding files open, so another state is set first; otherwise a
  // snapshot that ignored the row's state could still pass.
  row->state.set(State::forceQuitAvailable);
  controller->busyRows.set({row});
  const Snapshot s = Snapshot::of(*controller);
  EXPECT_EQ(s.mode, kEject);
  EXPECT_EQ(s.phase, PresentationPhase::resolvingHolders());
  // ASSERT ends the test on a wrong size, so the indexing below cannot run past the end of the
  // vector.
  ASSERT_EQ(s.rows.size(), 1U);
  EXPECT_EQ(s.rows[0].id, kWork);
  EXPECT_EQ(s.rows[0].volumeName, "Work");
  EXPECT_EQ(s.rows[0].phase, RowPhase::awaitingHolders());
  ASSERT_EQ(s.holders.size(), 1U);
  EXPECT_EQ(s.holders[0].id, kWork.string() + ":pid:7");
  EXPECT_EQ(s.holders[0].volumeID, kWork);
  EXPECT_EQ(s.holders[0].state, State::forceQuitAvailable);
  EXPECT_EQ(s.holders[0].holder.displayName, "vim");
}

// The sheet's actions, counting its Quit.
class CountedQuit final : public UnmountSheetActions {
 public:
  // Keeps a plain pointer to the caller's counter and does not own it, so the integer must outlive
  // this object. Of the actions, quit alone leaves a trace.
  explicit CountedQuit(int* quits) : quits_(quits) {}
  void quitHolder(const std::string&) override {}
  void forceQuitHolder(const std::string&) override {}
  void ignoreHolder(const std::string&) override {}
  void requestIgnore(const UnmountIgnoreScope&) override {}
  void confirmIgnore() override {}
  void cancelIgnore() override {}
  void cancel() override {}
  void reset(bool) override {}
  void quit() override { ++*quits_; }
  void stay() override {}

 private:
  int* quits_;
};

class UnmountAutoQuitTest : public ::testing::Test {
 protected:
  // The constructor's body runs after the members below are initialised, so the controller already
  // exists here. Starting in the unmounting phase makes a later finish a real change of phase.
  UnmountAutoQuitTest() { controller->phase.set(PresentationPhase::unmountingVolumes()); }

  // The order of these members matters: the controller is built from the executor and the actions
  // from the address of quits, and members are initialised from top to bottom and destroyed in
  // reverse.
  async::ManualExecutor executor;
  std::shared_ptr<UnmountVolumeController> controller = makeController(executor);
  int quits = 0;
  std::shared_ptr<UnmountSheetActions> actions = std::make_shared<CountedQuit>(&quits);
};

TEST_F(UnmountAutoQuitTest, QuitsOnceOneSecondAfterACleanFinish) {
  UnmountAutoQuit autoQuit(executor, controller, actions);
  autoQuit.setSheetShown(true);
  // Time spent before the finish must not count towards the second. After it, 999ms leave quits at
  // 0 and one more millisecond makes it 1; the last ten seconds show that the quit is not
  // repeated.
  executor.advance(5s);
  EXPECT_EQ(quits, 0);
  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(999ms);
  EXPECT_EQ(quits, 0);
  executor.advance(1ms);
  EXPECT_EQ(quits, 1);
  executor.advance(10s);
  EXPECT_EQ(quits, 1);
}

TEST_F(UnmountAutoQuitTest, StartsWhenTheSheetIsShownOnAFinishAlreadyThere) {
  controller->phase.set(PresentationPhase::finished(false));
  UnmountAutoQuit autoQuit(executor, controller, actions);
  // The clean finish alone starts nothing while the sheet is hidden. The second is counted from
  // the moment the sheet is shown, not from the finish three seconds earlier.
  executor.advance(3s);
  EXPECT_EQ(quits, 0);  // not shown yet
  autoQuit.setSheetShown(true);
  executor.advance(1s);
  EXPECT_EQ(quits, 1);
}

TEST_F(UnmountAutoQuitTest, DoesNotQuitWhenTheFinishIsUndoneWithinTheSecondOrTheSheetHides) {
  UnmountAutoQuit autoQuit(executor, controller, actions);
  autoQuit.setSheetShown(true);
  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(500ms);
  // Leaving the finished phase halfway through drops the wait, so the five seconds that follow
  // bring no quit.
  controller->phase.set(PresentationPhase::idle());
  executor.advance(5s);
  EXPECT_EQ(quits, 0);

  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(500ms);
  // Hiding the sheet drops the wait at once: isWaiting is already false before the clock moves
  // again.
  autoQuit.setSheetShown(false);
  EXPECT_FALSE(autoQuit.isWaiting());
  executor.advance(5s);
  EXPECT_EQ(quits, 0);

  // A failed finish, and the unmount sheet's finish, wait for the user.
  autoQuit.setSheetShown(true);
  // Showing the sheet found the phase still at finished(false), which is enough to begin a wait.
  // Changing to a failed finish before the clock advances ends it, so the five seconds below pass
  // without a quit.
  controller->phase.set(PresentationPhase::finished(true));
  executor.advance(5s);
  // The mode changes before the phase does, so the clean finish below is already an eject's, and
  // those do not quit the app.
  controller->mode.set(kEject);
  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(5s);
  EXPECT_EQ(quits, 0);
}

TEST_F(UnmountAutoQuitTest, AFinishRegainedWithinTheSecondWaitsAFullSecondAgain) {
  UnmountAutoQuit autoQuit(executor, controller, actions);
  autoQuit.setSheetShown(true);
  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(600ms);
  // Leaving and regaining the finish happen with no time in between, so the wait has to react to
  // the phase changes themselves. A timer that looked at the phase only when it ran out would fire
  // at 1000ms, inside the next 600ms step. Restarted, it stands at 600ms after that step and fires
  // after 400ms more.
  controller->phase.set(PresentationPhase::unmountingVolumes());
  controller->phase.set(PresentationPhase::finished(false));
  executor.advance(600ms);
  EXPECT_EQ(quits, 0);
  executor.advance(400ms);
  EXPECT_EQ(quits, 1);
}

TEST_F(UnmountAutoQuitTest, WithoutAQuitCallbackNothingHappensAndGoingAwayDropsTheWait) {
  {
    // Without actions there is nothing to call, so a clean finish on a shown sheet is over with no
    // wait pending.
    UnmountAutoQuit autoQuit(executor, controller, nullptr);
    autoQuit.setSheetShown(true);
    controller->phase.set(PresentationPhase::finished(false));
    executor.advance(2s);
    EXPECT_FALSE(autoQuit.isWaiting());
  }
  {
    UnmountAutoQuit autoQuit(executor, controller, actions);
    autoQuit.setSheetShown(true);
    // The phase is still finished(false) from the block above, so showing the sheet starts the
    // wait immediately. The closing brace then destroys autoQuit with the wait pending, and the
    // five seconds afterwards must not reach the actions, which the fixture still keeps alive.
    EXPECT_TRUE(autoQuit.isWaiting());
  }
  executor.advance(5s);
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tolvane::app
