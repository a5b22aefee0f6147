/*
 * These tests cover the choice of the main window from a list of window descriptions, and the
 * choice between a regular and an accessory app. The first is a pure search, and the second a pure
 * function of two flags plus a small state object that calls back when the app has to bring its
 * window forward.
 */
#include "app/state/WindowSurfacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

TEST(FindMainWindowTest, TheFirstNormalLevelNonPanelThatCanBecomeMain) {
  // A descriptor with its default values qualifies as a main window. The next three each change
  // one trait, so each shows that this trait alone rules a window out.
  const WindowDescriptor main{};
  const WindowDescriptor panel{.isPanel = true};
  const WindowDescriptor raised{.level = 3};
  const WindowDescriptor dialog{.canBecomeMain = false};
  struct Case {
    std::string name;
    // The expected value is an index into this list, so the order of the entries matters.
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
  // Counts the calls to raise the window over the whole test; the expected numbers are running
  // totals.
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
  // The state goes from accessory to regular here as well, yet the count stays at 1: only update()
  // raises the window.
  policy.setRegular();
  EXPECT_EQ(policy.current(), ActivationPolicy::regular);
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace tolvane::app
