/*
 * Checks the plain functions that turn volumes, runtime state and drag data into what the sidebar
 * and the status badge show. They return values that can be compared, such as texts, opacities,
 * object names and colours, so no widget is needed. Most tests walk a table with one row per state
 * and trace the row that fails. The folder drop tests work on a real temporary directory but
 * replace the mount point probe, so the result does not depend on the machine.
 */
#include "app/state/FolderDropState.h"
#include "app/state/SidebarRows.h"
#include "app/state/VolumeStatusBadgeModel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

// Each call draws a new id, so two volumes with the same size, path and name still count as
// different ones. Tests that need a match must reuse the same object.
Volume volumeOf(std::int64_t value, SizeUnit unit, const char* path = "/srv/work", const char* name = "Work") {
  return Volume(Uuid::random(), VolumeSize{value, unit}, path, std::string(name));
}

// Leaves everything but the mount state at its default, so no use has been measured and status
// texts begin with dashes.
VolumeRuntime inState(MountState state) {
  VolumeRuntime runtime;
  runtime.mountState = state;
  return runtime;
}

std::vector<std::string> menuTexts(const MountState& state) {
  std::vector<std::string> texts;
  for (const SidebarMenuItem& item : sidebarMenuItems(state)) texts.push_back(item.text);
  return texts;
}

TEST(SidebarRowsTest, EachMountStateDecidesTheButtonProgressStatusMenuAndHiddenText) {
  struct Case {
    MountState state;
    SidebarRowButton button;
    std::string symbol;
    std::string buttonPrefix;
    std::optional<SidebarProgress> progress;
    // Zero in the states with a progress line and one in the others, so line and text are not both
    // visible in the same place.
    double statusOpacity;
    std::string menuSecond;
    std::string hidden;
  };
  // The three states in transition have no button, yet their menu offers to unmount; only the
  // unmounted state offers to mount. In the progress values the flag means indeterminate, so
  // syncing(-1) gives {true, 0}.
  const std::vector<Case> cases{
      {MountState::mountingFromDisk(42), SidebarRowButton::none, "", "", SidebarProgress{false, 42}, 0.0,
       "Unmount Tolvane", "mountingFromDisk"},
      {MountState::unmountingToDisk(7), SidebarRowButton::none, "", "", SidebarProgress{false, 7}, 0.0,
       "Unmount Tolvane", "unmountingToDisk"},
      {MountState::syncing(-1), SidebarRowButton::none, "", "", SidebarProgress{true, 0}, 0.0, "Unmount Tolvane",
       "syncing"},
      {MountState::unmounted(), SidebarRowButton::mount, "play.fill", "sidebar-row-mount-", std::nullopt, 1.0,
       "Mount Tolvane", "unmounted"},
      {MountState::mounted(), SidebarRowButton::eject, "eject.fill", "sidebar-row-eject-", std::nullopt, 1.0,
       "Unmount Tolvane", "mounted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state.stateName()));
    const Volume volume = volumeOf(512, SizeUnit::MB);
    const std::string id = volume.id().string();
    const SidebarRowPresentation row = sidebarRowPresentation(volume, inState(c.state), false);
    EXPECT_EQ(row.button, c.button);
    EXPECT_EQ(row.buttonSymbol, c.symbol);
    // Without a button the name must be empty, not the bare id.
    EXPECT_EQ(row.buttonObjectName, c.buttonPrefix.empty() ? "" : c.buttonPrefix + id);
    EXPECT_EQ(row.progress, c.progress);
    EXPECT_EQ(row.statusOpacity, c.statusOpacity);
    // The status text is there all the same, under the progress line.
    EXPECT_EQ(row.statusText, "---- / 512 MB");
    EXPECT_EQ(row.hiddenStateText, c.hidden);
    EXPECT_EQ(row.hiddenStateObjectName, "sidebar-row-" + id + "-state");
    EXPECT_EQ(row.nameObjectName, "sidebar-row-name-" + id);
    EXPECT_EQ(row.name, "Work");
    EXPECT_EQ(menuTexts(c.state),
              (std::vector<std::string>{"Open in File Manager", c.menuSecond, "Delete Tolvane & keep folder",
                                        "Delete Tolvane & delete folder"}));
  }
}

// A negative percentage of any size means "unknown" and is stored as {true, 0}, so -1 and -50
// compare equal. Values above 100 are cut to 100, while 0 is a real, determinate start.
TEST(SidebarRowsTest, TheProgressLineIsIndeterminateBelowZeroAndFullFromAHundred) {
  EXPECT_EQ(SidebarProgress::of(-1), (SidebarProgress{true, 0}));
  EXPECT_EQ(SidebarProgress::of(-50), (SidebarProgress{true, 0}));
  EXPECT_EQ(SidebarProgress::of(0), (SidebarProgress{false, 0}));
  EXPECT_EQ(SidebarProgress::of(42), (SidebarProgress{false, 42}));
  EXPECT_EQ(SidebarProgress::of(100), (SidebarProgress{false, 100}));
  EXPECT_EQ(SidebarProgress::of(150), (SidebarProgress{false, 100}));
}

TEST(SidebarRowsTest, TheStatusLineShowsTheMeasuredUseOrDashesBeforeAMeasurement) {
  const Volume fourGB = volumeOf(4, SizeUnit::GB);
  VolumeRuntime runtime = inState(MountState::mounted());
  EXPECT_EQ(sidebarStatusText(fourGB, runtime), "---- / 4.0 GB");
  // This flag, not the byte count, decides between dashes and a figure: with it set, a count of
  // zero is a measurement and prints "0MB", without the space that other figures have.
  runtime.isCapacityUsedBytesComputed = true;
  runtime.capacityUsedBytes = 1'610'612'736;  // 1.5 GiB
  EXPECT_EQ(sidebarStatusText(fourGB, runtime), "1.5 GB / 4.0 GB");
  runtime.capacityUsedBytes = 0;
  EXPECT_EQ(sidebarStatusText(fourGB, runtime), "0MB / 4.0 GB");
  // More used than configured (the size was lowered while mounted): shown as measured.
  runtime.capacityUsedBytes = 5LL * 1024 * 1024 * 1024;
  EXPECT_EQ(sidebarStatusText(fourGB, runtime), "5.0 GB / 4.0 GB");
  const Volume small = volumeOf(64, SizeUnit::MB);
  // 3 * 1,048,576 bytes are exactly 3 MB in the binary units used here, as 1,610,612,736 bytes are
  // 1.5 GB above.
  runtime.capacityUsedBytes = 3 * 1'048'576;
  EXPECT_EQ(sidebarStatusText(small, runtime), "3 MB / 64 MB");
}

// Both conditions are needed, and having no selection matches no row.
TEST(SidebarRowsTest, ARowIsEmphasizedOnlyWhileSelectedAndTheListHasFocus) {
  const Uuid id = Uuid::random();
  EXPECT_TRUE(sidebarRowEmphasized(id, id, true));
  EXPECT_FALSE(sidebarRowEmphasized(id, id, false));
  EXPECT_FALSE(sidebarRowEmphasized(Uuid::random(), id, true));
  EXPECT_FALSE(sidebarRowEmphasized(std::nullopt, id, true));
}

TEST(SidebarRowsTest, PlaceholdersShowCreationsNotYetStoredWithTheirLoadProgress) {
  const Volume stored = volumeOf(64, SizeUnit::MB);
  // Takes the id of the stored volume, so its placeholder has to vanish even though the creation
  // is still listed; otherwise the volume would show up twice. It sits between the other two to
  // show that their order is kept.
  const InFlightCreation done{stored.id(), "Work"};
  const InFlightCreation first{Uuid::random(), "Scratch"};
  const InFlightCreation second{Uuid::random(), "Cache"};
  EXPECT_EQ(sidebarPlaceholders({stored}, {first, done, second}), (std::vector<InFlightCreation>{first, second}));
  EXPECT_TRUE(sidebarPlaceholders({stored}, {done}).empty());

  // A default runtime has no progress yet, so the caption is fully visible. Once loading is
  // reported, the caption goes to opacity 0 and the progress line takes over, indeterminate for -1
  // and at 30 for 30.
  const SidebarPlaceholderPresentation waiting = sidebarPlaceholderPresentation(first, VolumeRuntime{});
  EXPECT_EQ(waiting.caption, "Loading from disk\u2026");
  EXPECT_EQ(waiting.captionOpacity, 1.0);
  EXPECT_FALSE(waiting.progress);
  EXPECT_EQ(waiting.objectName, "sidebar-inflight-row-" + first.id.string());
  EXPECT_EQ(waiting.name, "Scratch");

  const auto loading = sidebarPlaceholderPresentation(first, inState(MountState::mountingFromDisk(-1)));
  EXPECT_EQ(loading.captionOpacity, 0.0);
  EXPECT_EQ(loading.progress, (SidebarProgress{true, 0}));
  EXPECT_EQ(sidebarPlaceholderPresentation(first, inState(MountState::mountingFromDisk(30))).progress,
            (SidebarProgress{false, 30}));
}

// Having a selection is not enough: an id that is no longer in the list must leave the button
// disabled, as must an empty list.
TEST(SidebarRowsTest, TheDeleteButtonNeedsASelectionNamingAStoredVolume) {
  const Volume stored = volumeOf(64, SizeUnit::MB);
  EXPECT_TRUE(sidebarDeleteEnabled(stored.id(), {stored}));
  EXPECT_FALSE(sidebarDeleteEnabled(std::nullopt, {stored}));
  EXPECT_FALSE(sidebarDeleteEnabled(Uuid::random(), {stored}));
  EXPECT_FALSE(sidebarDeleteEnabled(stored.id(), {}));
}

class FolderDropStateTest : public ::testing::Test {
 protected:
  // The check looks at the real file system, so the folder and the plain file have to exist. The
  // "gone" used in the table is never created.
  void SetUp() override {
    std::filesystem::create_directories(folder.path() / "Work");
    std::ofstream(folder.path() / "notes.txt") << "x";
  }
  [[nodiscard]] std::string at(const char* name) const { return (folder.path() / name).string(); }

  test::TempDir folder{"folder-drop"};
  // The temp folder is no mount point, whatever file system holds it; "/mnt" stands for one.
  DroppedFolderCheck::Probes probes{[](const std::string& path) { return path == "/mnt"; }, std::nullopt};
};

TEST_F(FolderDropStateTest, HoverStatesAndProposalsFollowWhatIsDragged) {
  using State = FolderDropState;
  using Proposal = FolderDropProposal;
  struct Case {
    const char* what;
    State before;
    bool hasFileUrl;
    // Empty with hasFileUrl set stands for a file URL that gives no path, which is refused.
    // Without a file URL the drag is not judged at all.
    std::optional<std::string> path;
    FolderDropHover expected;
  };
  // The earlier state matters only when there is no file URL: it is kept and the proposal is
  // cancel. The other rows start from a state different from the expected one, so a result that
  // merely repeats the old state would fail.
  const std::vector<Case> cases{
      {"no file URL keeps the state", State::invalid, false, std::nullopt, {State::invalid, Proposal::cancel}},
      {"no file URL keeps none", State::none, false, std::nullopt, {State::none, Proposal::cancel}},
      {"a file URL without a path", State::none, true, std::nullopt, {State::invalid, Proposal::forbidden}},
      {"a folder", State::none, true, at("Work"), {State::valid, Proposal::copy}},
      {"a folder with a trailing slash", State::invalid, true, at("Work") + "/", {State::valid, Proposal::copy}},
      {"a plain file", State::valid, true, at("notes.txt"), {State::invalid, Proposal::forbidden}},
      {"a missing path", State::none, true, at("gone"), {State::invalid, Proposal::forbidden}},
      {"a mount point", State::none, true, std::string("/mnt"), {State::invalid, Proposal::forbidden}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(folderDropHover(c.before, c.hasFileUrl, c.path, probes), c.expected);
  }
}

// With both kinds of data present the files win, so the drag is handled as a folder drop and not
// as a reordering of rows.
TEST(SidebarDragTest, FileUrlsMakeAFolderDragEvenBesideRows) {
  EXPECT_EQ(sidebarDragKind(true, false), SidebarDragKind::folder);
  EXPECT_EQ(sidebarDragKind(true, true), SidebarDragKind::folder);
  EXPECT_EQ(sidebarDragKind(false, true), SidebarDragKind::rowMove);
  EXPECT_EQ(sidebarDragKind(false, false), SidebarDragKind::other);
}

// The result is a gap between rows, from 0 to the number of volumes, not a row index. Over row 1
// of 3, the upper half gives gap 1 and the lower half gap 2; no hovered row gives 3. Row 4 is past
// the volumes and is limited to 3.
TEST(SidebarDragTest, ARowLandsBeforeOrAfterTheHoveredRowOrAtTheEnd) {
  EXPECT_EQ(sidebarMoveDestination(1, true, 3), 1u);
  EXPECT_EQ(sidebarMoveDestination(1, false, 3), 2u);
  EXPECT_EQ(sidebarMoveDestination(2, false, 3), 3u);
  EXPECT_EQ(sidebarMoveDestination(std::nullopt, true, 3), 3u);
  // A placeholder row lies after the volumes.
  EXPECT_EQ(sidebarMoveDestination(4, true, 3), 3u);
}

TEST(VolumeStatusBadgeModelTest, TextLeadingPaletteAndRingFollowTheState) {
  using State = MountState;
  struct Case {
    State state;
    // Shown only while loading or saving, and only when above zero: 0 and -1 give the text without
    // a figure, while a single byte already switches to the figure and rounds to "0 MB". Syncing,
    // mounted and unmounted ignore it.
    std::int64_t bytes;
    std::string text;
    BadgeLeading leading;
    BadgeDotColor dot;
    BadgePalette palette;
    // Goes with the dot: the states that show a spinner have no ring.
    bool ring;
  };
  const std::vector<Case> cases{
      {State::mountingFromDisk(10), 0, "Loading from disk\u2026", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      {State::mountingFromDisk(10), -1, "Loading from disk\u2026", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      {State::mountingFromDisk(10), 3'145'728, "Loading\u2026 3 MB", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      {State::mountingFromDisk(10), 1, "Loading\u2026 0 MB", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      // 1.5 and 2.5 MiB both give 2: halves go to even, as C's "%.0f" does.
      {State::mountingFromDisk(10), 1'572'864, "Loading\u2026 2 MB", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      {State::mountingFromDisk(10), 2'621'440, "Loading\u2026 2 MB", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::loading(), false},
      {State::unmountingToDisk(50), 0, "Saving to disk\u2026", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::saving(), false},
      {State::unmountingToDisk(50), 5'242'880, "Saving\u2026 5 MB", BadgeLeading::spinner, BadgeDotColor::none,
       BadgePalette::saving(), false},
      {State::syncing(20), 9'999'999, "Syncing", BadgeLeading::spinner, BadgeDotColor::none, BadgePalette::loading(),
       false},
      {State::mounted(), 5'242'880, "Mounted", BadgeLeading::dot, BadgeDotColor::green, BadgePalette::mounted(), true},
      {State::unmounted(), 5'242'880, "Unmounted", BadgeLeading::dot, BadgeDotColor::orange, BadgePalette::unmounted(),
       true},
  };
  for (const Case& c : cases) {
    // Several rows share a state, so the byte count is added to the trace to tell them apart.
    SCOPED_TRACE(std::string(c.state.stateName()) + " " + std::to_string(c.bytes));
    const VolumeStatusBadgeContent badge = volumeStatusBadge(c.state, c.bytes);
    EXPECT_EQ(badge.text, c.text);
    EXPECT_EQ(badge.leading, c.leading);
    EXPECT_EQ(badge.dot, c.dot);
    EXPECT_EQ(badge.palette, c.palette);
    EXPECT_EQ(badge.outerRing, c.ring);
  }
}

// The colours are compared exactly, which works for doubles because both sides come from the same
// decimal literals. The syncing badge uses the loading palette too, so a change to that one shows
// in both states.
TEST(VolumeStatusBadgeModelTest, ThePalettesHoldTheirColours) {
  EXPECT_EQ(BadgePalette::loading(), (BadgePalette{{0.15, 0.3, 0.6}, {0.88, 0.93, 1.0}, {0.72, 0.82, 0.95}}));
  EXPECT_EQ(BadgePalette::saving(), (BadgePalette{{0.55, 0.35, 0.0}, {1.0, 0.95, 0.82}, {0.9, 0.82, 0.6}}));
  EXPECT_EQ(BadgePalette::mounted(),
            (BadgePalette{{0.098, 0.498, 0.235}, {0.831, 0.961, 0.886}, {0.659, 0.902, 0.753}}));
  EXPECT_EQ(BadgePalette::unmounted(), (BadgePalette{{0.75, 0.35, 0.05}, {1.0, 0.92, 0.84}, {0.9, 0.78, 0.64}}));
}

}  // namespace
}  // namespace tolvane::app
