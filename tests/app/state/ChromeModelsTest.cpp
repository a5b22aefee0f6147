// The decisions behind the toolbar, the settings popover, the memory bar, the About window and
// the menu bar.
#include "app/state/AboutContent.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/MemoryBarModel.h"
#include "app/state/SettingsPopoverModel.h"
#include "app/state/WebLink.h"
#include "app/support/ScratchPreferences.h"
#include "core/model/BuildSettings.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

// The one is widened to 64 bits before the shift, so products such as 16 * kGiB do not overflow
// 32-bit arithmetic.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The last two counts default to zero, so a case that concerns only total and free memory can
// leave them out.
MemorySnapshot snapshot(std::uint64_t total, std::uint64_t free, std::uint64_t purgeable = 0,
                        std::uint64_t inactive = 0) {
  MemorySnapshot made;
  made.totalBytes = total;
  made.freeBytes = free;
  made.purgeableBytes = purgeable;
  made.inactiveBytes = inactive;
  return made;
}

// The expected ratio is one minus the sum of free, purgeable and inactive bytes over the total.
// With 16 GiB in total, 4 + 2 + 2 = 8 are available, which gives 0.5. With 8 + 6 + 4 = 18 the sum
// exceeds the total and the result is held at 0 rather than going negative or wrapping around in
// unsigned arithmetic. A total of zero also gives 0, without a division.
TEST(MemoryBarModelTest, TheRatioIsTheShareInUseHeldWithinZeroAndOne) {
  struct Case {
    const char* what;
    MemorySnapshot snapshot;
    double ratio;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"an unknown total", snapshot(0, 0), 0.0},
      {"an unknown total with free memory", snapshot(0, 8 * kGiB), 0.0},
      {"half in use", snapshot(16 * kGiB, 8 * kGiB), 0.5},
      {"all free", snapshot(16 * kGiB, 16 * kGiB), 0.0},
      {"free above the total", snapshot(16 * kGiB, 20 * kGiB), 0.0},
      {"free, purgeable and inactive together above the total", snapshot(16 * kGiB, 8 * kGiB, 6 * kGiB, 4 * kGiB), 0.0},
      {"purgeable and inactive count as free", snapshot(16 * kGiB, 4 * kGiB, 2 * kGiB, 2 * kGiB), 0.5},
      {"nothing free", snapshot(16 * kGiB, 0), 1.0},
      {"the largest counts", snapshot(max, 0), 1.0},
      {"nearly all in use", snapshot(100, 5), 0.95},
  };
  for (const Case& item : cases) {
    // Compared with a tolerance because values such as 0.95 have no exact binary form.
    EXPECT_NEAR(memoryFillRatio(item.snapshot), item.ratio, 1e-12) << item.what;
  }
}

// The fill remembers the last ratio it was given and answers with how the bar should move to the
// new one. Only a change from a known ratio is animated, so the bar does not grow from zero when
// it first appears.
TEST(MemoryBarModelTest, TheFirstRatioShowsAtOnceLaterChangesAreAnimatedAndRepeatsDoNothing) {
  MemoryBarFill fill;
  // The empty target is what tells the first ratio apart from later ones.
  EXPECT_FALSE(fill.target().has_value());
  EXPECT_EQ(fill.show(0.4), MemoryBarFill::Change::immediate);
  EXPECT_EQ(fill.show(0.4), MemoryBarFill::Change::none);
  EXPECT_EQ(fill.show(0.7), MemoryBarFill::Change::animated);
  EXPECT_EQ(fill.target(), 0.7);
  // Zero is an ordinary ratio here, not a sign that nothing has been shown yet.
  EXPECT_EQ(fill.show(0.0), MemoryBarFill::Change::animated);
}

TEST(WebLinkTest, OnlyAbsoluteAddressesWithoutBlanksPass) {
  struct Case {
    std::string address;
    bool usable;
  };
  const Case cases[] = {
      {"https://help.example.org/tolvane", true},
      {"HTTP://example.org", true},
      {"https://user@example.org:8443/path?q=1#top", true},
      {"mailto:help@example.org", true},
      {"", false},
      {"help.example.org", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"http:example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"1http://example.org", false},
      {":nothing", false},
      {"https:", false},
  };
  for (const Case& item : cases) {
    const auto link = webLink(item.address);
    EXPECT_EQ(link.has_value(), item.usable) << item.address;
    if (link) {
      // The address comes back exactly as given; the upper-case "HTTP" is accepted but not
      // rewritten.
      EXPECT_EQ(*link, item.address);
    }
  }
}

// The two empty inputs behave differently: without a build number only the bracketed part goes,
// while without a version the whole line is empty even if a build number is present.
TEST(AboutContentTest, TheVersionLineNamesTheBuildOnlyWhenThereIsOne) {
  EXPECT_EQ(AboutContent::versionLineFor("1.4.0", "212"), "Version 1.4.0 (Build 212)");
  EXPECT_EQ(AboutContent::versionLineFor("2.1", "57"), "Version 2.1 (Build 57)");
  EXPECT_EQ(AboutContent::versionLineFor("0.1.0", ""), "Version 0.1.0");
  EXPECT_EQ(AboutContent::versionLineFor("", "57"), "");

  // An address that does not qualify as a link leaves the optional empty, and the version line is
  // built all the same.
  const AboutContent content = AboutContent::make("1.4.0", "212", "not a link");
  EXPECT_EQ(content.versionLine, "Version 1.4.0 (Build 212)");
  EXPECT_FALSE(content.privacyPolicyUrl.has_value());
  EXPECT_EQ(AboutContent::make("1.4.0", "", "https://example.org/privacy").privacyPolicyUrl,
            "https://example.org/privacy");
}

// The equality covers the whole line, so it holds only for a build configured without a build
// number; with one, the line would also carry the bracketed part.
TEST(AboutContentTest, ThisBuildHasTheProjectVersionAndNoBuildNumberByDefault) {
  EXPECT_EQ(AboutContent::forThisBuild().versionLine, "Version " + std::string(EnvironmentVariables::VERSION));
}

TEST(AboutContentTest, TheCreditNamesRcloneWithItsHomeAndLicence) {
  std::string words;
  std::vector<std::string> links;
  // The parts are joined with nothing in between, so the spaces around linked words have to be in
  // the parts' own text.
  for (const AboutContent::CreditPart& part : AboutContent::credit()) {
    words += part.text;
    if (part.link) links.push_back(*part.link);
  }
  EXPECT_EQ(words, "Tolvane saves and restores through rclone, used under its MIT licence.");
  EXPECT_EQ(links, (std::vector<std::string>{"https://rclone.org/", "https://rclone.org/licence/"}));
}

// Members are initialised in the order they are declared: the volumes fill the repository, and the
// store then loads from that repository while also holding it. GoogleTest builds a new fixture for
// each test, so selections and pending requests do not carry over.
class MainMenuCommandsTest : public ::testing::Test {
 protected:
  Volume alpha{Uuid::random(), {64, SizeUnit::MB}, "/srv/alpha", "Alpha"};
  Volume beta{Uuid::random(), {64, SizeUnit::MB}, "/srv/beta", "Beta"};
  std::shared_ptr<frontend::VolumeRepository> repository = frontend::inMemoryRepository({alpha, beta});
  VolumeStore store{repository->load(), repository};
  VolumeSelectionState selection;
  VolumeOngoingOperations operations;
};

// Each request gets its own id, so two requests that are otherwise alike still compare as
// different. The menu command reports the toolbar button as its source and carries no mount path.
TEST_F(MainMenuCommandsTest, NewPostsAFreshRequestAsTheToolbarButtonDoes) {
  const PendingNewDiskRequest first = MainMenuCommands::newVolumeRequest();
  const PendingNewDiskRequest second = MainMenuCommands::newVolumeRequest();
  EXPECT_EQ(first.source, PendingNewDiskRequest::Source::toolbarButton);
  EXPECT_FALSE(first.prefilledMountPath.has_value());
  EXPECT_NE(first.id, second.id);

  MainMenuCommands::postNewVolume(operations);
  ASSERT_TRUE(operations.pendingNewDiskRequest.get().has_value());
  EXPECT_EQ(operations.pendingNewDiskRequest.get()->source, PendingNewDiskRequest::Source::toolbarButton);
}

TEST_F(MainMenuCommandsTest, DeleteNeedsAStoredSelectedVolumeAndEveryDeleteReachesTheWindow) {
  // With nothing selected, posting returns false and leaves the pending request untouched.
  EXPECT_FALSE(MainMenuCommands::canDelete(store, selection));
  EXPECT_FALSE(MainMenuCommands::postDelete(operations, store, selection));
  EXPECT_FALSE(operations.pendingDeleteRequest.get().has_value());

  // A random id matches neither alpha nor beta, so having a selection is not enough: the store
  // must hold that volume too.
  selection.select(Uuid::random());
  EXPECT_FALSE(MainMenuCommands::canDelete(store, selection)) << "a selection no longer in the list";

  selection.select(beta.id());
  ASSERT_TRUE(MainMenuCommands::canDelete(store, selection));
  // Collects each value the observers are told of, since the property itself shows only the latest
  // one.
  std::vector<std::optional<Uuid>> seen;
  const async::Connection watching =
      operations.pendingDeleteRequest.observe([&seen](const std::optional<Uuid>& id) { seen.push_back(id); });
  EXPECT_TRUE(MainMenuCommands::postDelete(operations, store, selection));
  EXPECT_TRUE(MainMenuCommands::postDelete(operations, store, selection));
  // Twice, even though the window has not cleared the first request yet.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::optional<Uuid>(beta.id())), 2);
  EXPECT_EQ(operations.pendingDeleteRequest.get(), beta.id());

  // The usual road: the window clears the request after each use.
  seen.clear();
  // Clearing is itself reported to the observers, hence the nullopt at the front of the expected
  // list. The exact comparison also shows that a post onto an already empty request brings a
  // single notification.
  operations.pendingDeleteRequest.set(std::nullopt);
  EXPECT_TRUE(MainMenuCommands::postDelete(operations, store, selection));
  EXPECT_EQ(seen, (std::vector<std::optional<Uuid>>{std::nullopt, beta.id()}));
}

// The argument is whether the sidebar is showing now, and the title names the opposite state, the
// one a click leads to.
TEST_F(MainMenuCommandsTest, TheSidebarItemSaysWhatItWillDo) {
  EXPECT_EQ(MainMenuCommands::sidebarToggleTitle(true), "Hide Sidebar");
  EXPECT_EQ(MainMenuCommands::sidebarToggleTitle(false), "Show Sidebar");
}

class SettingsPopoverModelTest : public ::testing::Test {
 protected:
  // Each call builds a new AppDefaults over the same path, so a check made through it does not
  // lean on the instance the model holds.
  std::shared_ptr<AppDefaults> defaults() const {
    return std::make_shared<AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  }

  // Must stay above the model: the model's initialiser calls defaults(), which needs the folder's
  // path, and members are built from top to bottom.
  test::TempDir folder{"settings-popover"};
  test::ScratchPreferences preferences;
  bool tray = true;
  // The lambda reads the tray member through this, so a test can change the answer after the model
  // has been built.
  SettingsPopoverModel model{preferences.get(), defaults(), [this] { return tray; }};
};

// Nothing has been stored yet, so absent settings must read as off. The tray counts as present
// here, which is why all three rows are enabled and have no tip.
TEST_F(SettingsPopoverModelTest, TheRowsComeInOrderAndTheTrayRowIsOffWithoutAStoredKey) {
  const auto rows = model.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Open at login");
  EXPECT_EQ(rows[1].label, "Show in system tray instead of taskbar");
  EXPECT_EQ(rows[2].label, "Help developers by sharing analytics data");
  for (const auto& row : rows) {
    EXPECT_FALSE(row.isOn) << row.label;
    EXPECT_TRUE(row.isEnabled) << row.label;
    EXPECT_TRUE(row.tip.empty()) << row.label;
  }
}

// The counter pins down one notification per toggle: three toggles give 3, and two more give 5. A
// setting that notified twice, or not at all, would show up here.
TEST_F(SettingsPopoverModelTest, EachToggleFlipsItsOwnSettingAndTellsTheObservers) {
  int changes = 0;
  const auto watching = model.observe([&changes] { ++changes; });

  model.toggle(SettingsPopoverModel::Row::openAtLogin);
  EXPECT_TRUE(preferences.get().openAtLogin());
  model.toggle(SettingsPopoverModel::Row::analyticsConsent);
  EXPECT_TRUE(preferences.get().analyticsConsent());
  model.toggle(SettingsPopoverModel::Row::menuBarMode);
  // The stored value is optional, so comparing it with true fails both when it is false and when
  // the key is absent.
  EXPECT_EQ(defaults()->boolValue(DefaultsKey::menuBarMode), true) << "kept in the shared file";
  EXPECT_TRUE(model.row(SettingsPopoverModel::Row::menuBarMode).isOn);
  EXPECT_EQ(changes, 3);

  model.toggle(SettingsPopoverModel::Row::menuBarMode);
  model.toggle(SettingsPopoverModel::Row::openAtLogin);
  // Switching off stores false; an absent key would not compare equal.
  EXPECT_EQ(defaults()->boolValue(DefaultsKey::menuBarMode), false);
  EXPECT_FALSE(preferences.get().openAtLogin());
  EXPECT_EQ(changes, 5);
}

TEST_F(SettingsPopoverModelTest, WithoutATrayTheTrayRowIsDisabledSaysWhyAndStaysAsItIs) {
  // Changed after the model was built, so the model has to ask again instead of keeping an earlier
  // answer.
  tray = false;
  const auto row = model.row(SettingsPopoverModel::Row::menuBarMode);
  EXPECT_FALSE(row.isEnabled);
  EXPECT_EQ(row.tip, SettingsPopoverModel::kNoTrayTip);
  model.toggle(SettingsPopoverModel::Row::menuBarMode);
  // The key must be absent, not merely false: toggling a disabled row writes nothing.
  EXPECT_FALSE(defaults()->contains(DefaultsKey::menuBarMode));
}

TEST_F(SettingsPopoverModelTest, TheToolbarLabelStyleIsReadAndWrittenByName) {
  const auto stored = defaults();
  EXPECT_EQ(toolbarLabelStyle(*stored), ToolbarLabelStyle::titleAndIcon) << "nothing stored";
  setToolbarLabelStyle(*stored, ToolbarLabelStyle::iconOnly);
  EXPECT_EQ(stored->stringValue(DefaultsKey::toolbarLabelStyle), "iconOnly");
  // Read through a second instance, so the style has to be available outside the object that wrote
  // it.
  EXPECT_EQ(toolbarLabelStyle(*defaults()), ToolbarLabelStyle::iconOnly);
  setToolbarLabelStyle(*stored, ToolbarLabelStyle::titleOnly);
  EXPECT_EQ(toolbarLabelStyle(*stored), ToolbarLabelStyle::titleOnly);
  (void)stored->setValue(DefaultsKey::toolbarLabelStyle, "sideways");
  // Both a name that is not recognised and a value of the wrong type fall back to the style used
  // when nothing is stored, so a preferences file edited by hand still gives a usable toolbar.
  EXPECT_EQ(toolbarLabelStyle(*stored), ToolbarLabelStyle::titleAndIcon) << "an unknown value";
  (void)stored->setValue(DefaultsKey::toolbarLabelStyle, 3);
  EXPECT_EQ(toolbarLabelStyle(*stored), ToolbarLabelStyle::titleAndIcon) << "not a text";
}

// The popover can close without the button being pressed, so settingsClosed sets the flag to false
// instead of flipping it. Two toggles in a row end where they began.
TEST(MainToolbarModelTest, SettingsFlipsTheFlagAndTheClosingPopoverClearsIt) {
  MainToolbarModel model;
  model.toggleSettings();
  EXPECT_TRUE(model.showingSettings.get());
  model.settingsClosed();
  EXPECT_FALSE(model.showingSettings.get());
  model.toggleSettings();
  model.toggleSettings();
  EXPECT_FALSE(model.showingSettings.get());
}

}  // namespace
}  // namespace tolvane::app
