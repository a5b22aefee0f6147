// The options section's rules over the volume options editor and real preferences in a scratch file.
#include "app/state/VolumeOptionsSectionModel.h"

#include "app/state/AppPreferences.h"
#include "app/state/ErrorReporter.h"
#include "app/state/LinkOpening.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/ScratchPreferences.h"
#include "async/ManualExecutor.h"
#include "core/remote/RemoteVolumeConfigurations.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Descriptor = RemoteStorageProviderDescriptor;
using Row = OptionRow;

// Dereferenced without a check, so the text must stay a valid UUID.
const Uuid kSectionVolumeA = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");
const Uuid kSectionVolumeB = *Uuid::parse("0B7E1D22-9C3A-4F10-8E21-5D6C7B8A9F00");
// The order matters: the visibility test walks this list and compares what it collects with its
// expected vectors, element by element.
const std::vector<Row> kRows = {Row::mountAtLaunch,    Row::nobrowse,             Row::syncEnabled,
                                Row::periodicSyncEnabled, Row::fsEventsDisabled, Row::fileComparisonMethod,
                                Row::useRemoteStorage};

// Only the id and display name are filled in, which is enough because these tests pick providers
// by id and never start a validation.
Descriptor provider(std::string id) {
  Descriptor descriptor;
  descriptor.id = std::move(id);
  descriptor.displayName = descriptor.id;
  return descriptor;
}

// Size and mount path are fixed, so two volumes made here differ only in their id and options.
Volume volume(const Uuid& id, VolumeOptions options = {}) {
  return Volume(id, VolumeSize{512, SizeUnit::MB}, "/home/u/Work", std::nullopt, options);
}

// Both the editor and the section stay null until show is called, so a test calls it before it
// touches either. Preferences and alerts exist from the start and can be prepared earlier.
class VolumeOptionsSectionModelTest : public ::testing::Test {
 protected:
  // Builds a new editor and a new section over it. Calling it again within a test replaces both,
  // while preferences, alerts and the list of opened addresses carry over.
  void show(const Volume& shown, std::string helpAddress = "https://help.example.org/sync") {
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {provider("first"), provider("second")},
                                             .remoteNameInUse = {}},
        shown);
    section = std::make_unique<VolumeOptionsSectionModel>(editor, preferences.get(), std::move(helpAddress), alerts);
  }

  // Opens while `opens` holds; keeps every address it was asked to open.
  LinkOpening::Opener opener() {
    // The flag is read through this at the time of the call, so a test can change it between two
    // calls. The address is recorded before the answer is given, so a failed attempt is listed
    // too.
    return [this](const std::string& address) {
      opened.push_back(address);
      return opens;
    };
  }

  // The editor receives a plain pointer to this. Members are destroyed in reverse order, so
  // standing first keeps the executor alive until the editor and section are gone.
  async::ManualExecutor executor;
  // The function yields an empty pointer, so no telemetry object exists behind the reporter in
  // these tests.
  std::shared_ptr<ErrorReporter> alerts =
      std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  std::vector<std::string> opened;
  bool opens = true;
  test::ScratchPreferences preferences;
  // Shared with the section, and kept here so that tests can edit the draft or the remote form
  // without going through the section.
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::unique_ptr<VolumeOptionsSectionModel> section;
};

TEST_F(VolumeOptionsSectionModelTest, EachRowWritesItsOptionAndIsMarkedWhileItDiffers) {
  show(volume(kSectionVolumeA));
  for (const Row row : kRows) {
    // Read rather than assumed, because the rows do not start alike: mountAtLaunch starts on,
    // fsEventsDisabled starts off. The comparison method is driven as an on/off row here too.
    const bool before = section->isOn(row);
    section->setOn(row, !before);
    EXPECT_EQ(section->isOn(row), !before);
    // Exactly one marker may be lit. A second one would mean that two rows are tied to the same
    // stored field.
    for (const Row other : kRows) EXPECT_EQ(section->isChanged(other), other == row);
    section->setOn(row, before);
    EXPECT_FALSE(section->isChanged(row)) << "back to the stored value";
    // Comparing the whole volume also catches a row that changes a field no row displays and fails
    // to restore it.
    EXPECT_EQ(editor->draft.get(), editor->committedVolume.get());
  }
}

TEST_F(VolumeOptionsSectionModelTest, TheEventsRowIsTheInvertedStoredField) {
  show(volume(kSectionVolumeA));
  // The rest of the test relies on this start value: stored true shows as off, and turning the row
  // on stores false.
  ASSERT_TRUE(editor->draft.get().options.fsEventsEnabled);
  EXPECT_FALSE(section->isOn(Row::fsEventsDisabled));
  section->setOn(Row::fsEventsDisabled, true);
  EXPECT_FALSE(editor->draft.get().options.fsEventsEnabled);
  EXPECT_TRUE(section->isChanged(Row::fsEventsDisabled));
  // The row can also be set by value. The marker lights because checksum differs from the stored
  // method.
  section->chooseComparisonMethod(FileComparisonMethod::checksum);
  EXPECT_EQ(section->comparisonMethod(), FileComparisonMethod::checksum);
  EXPECT_TRUE(section->isChanged(Row::fileComparisonMethod));
}

TEST_F(VolumeOptionsSectionModelTest, NoMarkersWhileTheDraftIsAnotherVolume) {
  VolumeOptions options;
  options.mountAtLaunch = false;
  options.persistenceFileComparisonMethod = FileComparisonMethod::checksum;
  show(volume(kSectionVolumeA));
  // The draft is replaced behind the section's back. Two of its options differ from volume A's, so
  // comparing fields alone would mark mountAtLaunch and fileComparisonMethod; the differing id has
  // to suppress that.
  editor->draft.set(volume(kSectionVolumeB, options));
  for (const Row row : kRows) EXPECT_FALSE(section->isChanged(row));
}

TEST_F(VolumeOptionsSectionModelTest, OnlyTheIntervalChangesNoMarker) {
  show(volume(kSectionVolumeA));
  // Entry 3 stands for 60 minutes. The interval has no row of its own, and periodicSyncEnabled
  // must not light up on its behalf.
  section->chooseInterval(3);
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 60);
  for (const Row row : kRows) EXPECT_FALSE(section->isChanged(row));
}

TEST_F(VolumeOptionsSectionModelTest, IntervalMenuIndex) {
  struct Case {
    std::int64_t minutes;
    std::optional<std::size_t> index;
  };
  // Only an exact match has an index. Values between two entries (10), zero, negative values and
  // one minute past the largest entry (1441) all give none, with no rounding or clamping.
  for (const Case c : std::vector<Case>{{5, 0}, {15, 1}, {30, 2}, {60, 3}, {360, 4}, {720, 5}, {1440, 6},
                                        {10, std::nullopt}, {0, std::nullopt}, {-5, std::nullopt},
                                        {1441, std::nullopt}}) {
    EXPECT_EQ(VolumeOptionsSectionModel::intervalIndex(c.minutes), c.index) << c.minutes;
  }
  // A stored interval that the menu does not offer has to survive being shown: no entry is
  // selected and the draft keeps 10 until the user picks one.
  VolumeOptions options;
  options.periodicSyncIntervalMinutes = 10;
  show(volume(kSectionVolumeA, options));
  EXPECT_EQ(section->intervalIndex(), std::nullopt) << "no entry selected";
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 10) << "and nothing rounded";
  section->chooseInterval(3);
  EXPECT_EQ(section->intervalIndex(), 3u);
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 60);
  // The seven entries have indexes 0 to 6, so 7 is one past the end and leaves the 60 chosen
  // before.
  section->chooseInterval(7);
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 60) << "no such entry";
  EXPECT_EQ(VolumeOptionsSectionModel::kIntervals[3].label, "1 hour");
}

TEST_F(VolumeOptionsSectionModelTest, VisibilityAndLastRowsBySavingAndPeriodicState) {
  struct Case {
    const char* name;
    bool sync;
    bool periodic;
    // The rows for which isShown holds, in the order of kRows.
    std::vector<Row> shown;
    // A last row closes a visual group, so several rows can be last at once.
    std::vector<Row> last;  // among the shown rows
    bool intervalMenu;
  };
  // syncEnabled is shown in all four cases but is last in none, even where nothing follows it.
  // fsEventsDisabled appears in no list, which agrees with showsFilesystemOptions being false. A
  // stored periodic setting has no effect while saving is off: the second case expects the same as
  // the first.
  const std::vector<Case> cases = {
      {"saving off", false, false, {Row::mountAtLaunch, Row::nobrowse, Row::syncEnabled}, {Row::nobrowse}, false},
      {"saving off, periodic stored on", false, true, {Row::mountAtLaunch, Row::nobrowse, Row::syncEnabled},
       {Row::nobrowse}, false},
      {"saving on",
       true,
       false,
       {Row::mountAtLaunch, Row::nobrowse, Row::syncEnabled, Row::periodicSyncEnabled, Row::fileComparisonMethod,
        Row::useRemoteStorage},
       {Row::nobrowse, Row::useRemoteStorage},
       false},
      {"saving and periodic on: the menu closes the group",
       true,
       true,
       {Row::mountAtLaunch, Row::nobrowse, Row::syncEnabled, Row::periodicSyncEnabled, Row::fileComparisonMethod,
        Row::useRemoteStorage},
       {Row::nobrowse, Row::periodicSyncEnabled, Row::useRemoteStorage},
       true},
  };
  for (const auto& c : cases) {
    VolumeOptions options;
    options.syncEnabled = c.sync;
    options.periodicSyncEnabled = c.periodic;
    show(volume(kSectionVolumeA, options));
    std::vector<Row> shown;
    std::vector<Row> last;
    for (const Row row : kRows) {
      // isLast is asked only about shown rows; its answer for a hidden row is not fixed by this
      // test.
      if (!section->isShown(row)) continue;
      shown.push_back(row);
      if (section->isLast(row)) last.push_back(row);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(section->showsIntervalMenu(), c.intervalMenu) << c.name;
    EXPECT_FALSE(section->showsFilesystemOptions()) << c.name;
    // The Advanced tab says why it is empty exactly while it shows no row.
    EXPECT_EQ(section->advancedTabNote().has_value(), !c.sync) << c.name;
  }
}

TEST_F(VolumeOptionsSectionModelTest, TheHiddenEventsOptionIsKeptAsStored) {
  VolumeOptions options;
  options.fsEventsEnabled = false;
  show(volume(kSectionVolumeA, options));
  // Neither edit concerns the events option, and the second turns saving off. The volume built for
  // applying must still carry the stored false, although the user sees no row for it.
  section->setOn(Row::mountAtLaunch, false);
  section->setOn(Row::syncEnabled, false);
  EXPECT_FALSE(editor->makeDraftForApply().options.fsEventsEnabled);
}

TEST_F(VolumeOptionsSectionModelTest, AnEditUndoneByHandResetsTheRemoteFormButNotTheFirstShowing) {
  show(volume(kSectionVolumeA));
  // Provider and fields belong to the remote form, not to the draft, so the draft still equals the
  // committed volume after these writes.
  editor->selectedProviderId.set("second");
  editor->remoteFieldValues.set({{"bucket", "b"}});
  // A new section over the same editor: showing it resets nothing.
  section = std::make_unique<VolumeOptionsSectionModel>(editor, preferences.get(), "");
  EXPECT_EQ(editor->selectedProviderId.get(), "second");
  // The option starts on, so this makes the draft differ from the committed volume. The form stays
  // as it is while edits are open.
  section->setOn(Row::mountAtLaunch, false);
  EXPECT_EQ(editor->selectedProviderId.get(), "second") << "the draft is dirty";
  // The draft equals the committed volume again. This return to a clean draft triggers the reset:
  // first provider, no field values.
  section->setOn(Row::mountAtLaunch, true);
  EXPECT_EQ(editor->selectedProviderId.get(), "first");
  EXPECT_TRUE(editor->remoteFieldValues.get().empty());

  editor->selectedProviderId.set("second");
  // The same edit and undo follow, now with a pending remote. That alone keeps the form from being
  // reset when the draft is clean again.
  editor->pendingRemoteConfiguration.set(RemoteVolumeConfigurations::make(kSectionVolumeA, "second", {{"bucket", "b"}}, {}));
  section->setOn(Row::nobrowse, false);
  section->setOn(Row::nobrowse, true);
  EXPECT_EQ(editor->selectedProviderId.get(), "second") << "a validated remote waits";
}

TEST(VolumeOptionsHelpAddress, Table) {
  struct Case {
    const char* address;
    bool openable;
  };
  for (const Case c : std::vector<Case>{{"https://help.example.org/sync", true},
                                        {"mailto:help@example.org", true},
                                        {"", false},
                                        {"help.example.org/sync", false},
                                        {"https:", false},
                                        {"://x", false},
                                        {"1http://x", false},
                                        {"https://help.example.org/a b", false},
                                        {"https://help\n", false}}) {
    EXPECT_EQ(VolumeOptionsSectionModel::isOpenableAddress(c.address), c.openable) << '"' << c.address << '"';
  }
}

TEST_F(VolumeOptionsSectionModelTest, HelpLinkOfferedVisitedHidden) {
  show(volume(kSectionVolumeA));
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::offered);
  EXPECT_TRUE(section->followHelpLink(opener()));
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::visited);
  // A visited link stays usable: the opener is asked a second time and the same address is listed
  // twice.
  EXPECT_TRUE(section->followHelpLink(opener())) << "it opens again";
  EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example.org/sync", "https://help.example.org/sync"}));
  // Declining leaves the link visited, so the question can be answered again; only true hides it.
  section->answerHideHelpLink(false);
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::visited);
  section->answerHideHelpLink(true);
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::hidden);
  // Looks at what was stored instead of at the section, so a flag held only in memory would fail
  // here.
  const auto nextRun = preferences.reread();
  EXPECT_TRUE(nextRun->syncHelpLinkClicked());
  EXPECT_TRUE(nextRun->syncHelpLinkHidden()) << "for every volume and across launches";
}

// With nothing to open the page (no browser, no handler) the link stays as it was: no "Hide this
// link" for a page never seen; the window says so instead.
TEST_F(VolumeOptionsSectionModelTest, ALinkThatOpensNothingIsNotVisitedAndIsSaidInTheWindow) {
  show(volume(kSectionVolumeA));
  opens = false;
  EXPECT_FALSE(section->followHelpLink(opener()));
  // The opener was asked, so the address is listed, but its false answer keeps the link from
  // counting as visited.
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.example.org/sync"});
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::offered);
  EXPECT_FALSE(preferences.reread()->syncHelpLinkClicked());
  // An assertion rather than an expectation, because the next statement dereferences the pointer.
  ASSERT_NE(alerts->currentGenericError(), nullptr);
  EXPECT_EQ(alerts->currentGenericError()->errorDescription(),
            LinkOpening::failureText(LinkOpening::kHelpPage, "https://help.example.org/sync"));

  // No address at all: nothing is asked and nothing counts.
  show(volume(kSectionVolumeA), "");
  // The opener would succeed now, so the false result below comes from the empty address alone.
  opens = true;
  EXPECT_FALSE(section->followHelpLink(opener()));
  EXPECT_EQ(opened.size(), 1U);
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::offered);
}

TEST_F(VolumeOptionsSectionModelTest, HiddenWinsOverClicked) {
  // Stored before the section is built, and without the link ever having been followed: the hidden
  // flag alone decides the state.
  preferences.get().setSyncHelpLinkHidden(true);
  show(volume(kSectionVolumeA));
  EXPECT_EQ(section->helpLinkState(), HelpLinkState::hidden);
}

}  // namespace
}  // namespace tolvane::app
