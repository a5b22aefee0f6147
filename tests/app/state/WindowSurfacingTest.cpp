#include "app/state/WindowSurfacing.h"
#include "core/persistence/SharedPreferences.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

TEST(FindMainWindowTest, TheFirstNormalLevelNonPanelThatCanBecomeMain) {
  const WindowDescriptor main{};
  const WindowDescriptor panel{.isPanel = true};
  const WindowDescriptor raised{.level = 3};
  const WindowDescriptor dialog{.canBecomeMain = false};
  struct Case {
    std::string name;
    std::vector<WindowDescriptor> windows;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"no windows", {}, std::nullopt},
      {"only panels, raised and dialogs", {panel, raised, dialog}, std::nullopt},
      {"behind the others", {panel, raised, dialog, main}, 3},
      {"two qualify: the first wins", {dialog, main, main}, 1},
      {"a raised panel", {WindowDescriptor{.isPanel = true, .level = 3}, main}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(findMainWindow(test.windows), test.expected);
  }
}

TEST(ActivationPolicyTest, AccessoryOnlyInMenuBarModeWithoutAVisibleMainWindow) {
  EXPECT_EQ(wantedActivationPolicy(true, false), ActivationPolicy::accessory);
  EXPECT_EQ(wantedActivationPolicy(true, true), ActivationPolicy::regular);
  EXPECT_EQ(wantedActivationPolicy(false, false), ActivationPolicy::regular);
  EXPECT_EQ(wantedActivationPolicy(false, true), ActivationPolicy::regular);
}

TEST(ActivationPolicyTest, OnlyAccessoryToRegularBringsTheMainWindowForward) {
  int raised = 0;
  ActivationPolicyState policy([&raised] { ++raised; });

  policy.update(true, false);
  EXPECT_EQ(policy.current(), ActivationPolicy::accessory);
  policy.update(true, false);  // the same inputs: nothing happens
  EXPECT_EQ(raised, 0);

  policy.update(false, false);
  EXPECT_EQ(policy.current(), ActivationPolicy::regular);
  EXPECT_EQ(raised, 1);
  policy.update(false, true);  // regular already
  EXPECT_EQ(raised, 1);

  // The quit progress forces regular without raising: the surfacer brings the window itself.
  policy.update(true, false);
  policy.setRegular();
  EXPECT_EQ(policy.current(), ActivationPolicy::regular);
  EXPECT_EQ(raised, 1);
}

TEST(NarrowOnboardingFrameTest, ThirdOfAtLeastFourBlankSeparatedFieldsIs520) {
  struct Case {
    std::string frame;
    bool narrow;
  };
  const std::vector<Case> cases = {
      {"100 200 520 400 0 0 1440 900", true},
      {"  100   200\t520  400 ", true},
      {"100 200 520.0 400", true},
      {"100 200 520.5 400 0 0 1440 900", false},
      {"100 200 520", false},
      {"100 200 521 400", false},
      {"100 200 wide 400", false},
      {"100 200 520px 400", false},
      {"", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.frame);
    EXPECT_EQ(isNarrowOnboardingFrame(test.frame), test.narrow);
  }
}

// Over the real preferences file in a temporary folder.
class DiscardNarrowFrameTest : public ::testing::Test {
 protected:
  test::TempDir dir_{"surfacing-preferences"};
  AppDefaults defaults_{frontend::SharedPreferences(dir_.path() / "preferences.json")};
};

TEST_F(DiscardNarrowFrameTest, ANarrowFrameIsRemovedOnTheFirstRunAndLaterRunsLookAtNothing) {
  defaults_.setValue(kSavedMainWindowFrameKey, "100 200 520 400 0 0 1440 900");
  discardNarrowOnboardingFrameOnce(defaults_);
  EXPECT_FALSE(defaults_.contains(kSavedMainWindowFrameKey));
  EXPECT_EQ(defaults_.boolValue(DefaultsKey::didDiscardNarrowOnboardingFrame), true);

  defaults_.setValue(kSavedMainWindowFrameKey, "100 200 520 400");
  discardNarrowOnboardingFrameOnce(defaults_);
  EXPECT_TRUE(defaults_.contains(kSavedMainWindowFrameKey)) << "tried once per user only";
}

TEST_F(DiscardNarrowFrameTest, AFrameThatIsNotNarrowIsKeptAndNeverLookedAtAgain) {
  for (const std::string frame : {"100 200 520.5 400 0 0 1440 900", "100 200 520"}) {
    SCOPED_TRACE(frame);
    defaults_.removeValue(DefaultsKey::didDiscardNarrowOnboardingFrame);
    defaults_.setValue(kSavedMainWindowFrameKey, frame);
    discardNarrowOnboardingFrameOnce(defaults_);
    EXPECT_EQ(defaults_.stringValue(kSavedMainWindowFrameKey), frame);
    EXPECT_EQ(defaults_.boolValue(DefaultsKey::didDiscardNarrowOnboardingFrame), true);
  }
}

TEST_F(DiscardNarrowFrameTest, WithoutASavedFrameOnlyTheRunIsRecorded) {
  discardNarrowOnboardingFrameOnce(defaults_);
  EXPECT_EQ(defaults_.boolValue(DefaultsKey::didDiscardNarrowOnboardingFrame), true);
  EXPECT_FALSE(defaults_.contains(kSavedMainWindowFrameKey));
}

}  // namespace
}  // namespace tolvane::app
