#pragma once

#include <string>
#include <string_view>

namespace tolvane::app {

// The badge in front of an onboarding step.
enum class StepBadge { ready, refreshing, waiting };

// What the onboarding view reads of the permission state.
struct OnboardingInputs {
  bool helperEnabled = false;
  bool fdaGranted = false;
  bool userOverrodeFDA = false;
  bool isRefreshing = false;
};

// What the onboarding view shows for one permission state: each step's badge, which buttons are
// enabled or shown, and the footer.
struct OnboardingPresentation {
  StepBadge helperBadge = StepBadge::waiting;
  StepBadge accessBadge = StepBadge::waiting;
  bool enableHelperEnabled = true;
  bool openHelpEnabled = true;
  bool overrideVisible = true;
  bool overrideEnabled = true;
  bool recheckEnabled = true;
  bool recheckShowsSpinner = false;
  bool allGranted = false;
  std::string_view footer;

  friend bool operator==(const OnboardingPresentation&, const OnboardingPresentation&) = default;

  [[nodiscard]] static OnboardingPresentation of(const OnboardingInputs& inputs);
};

// The onboarding's words.
struct OnboardingTexts {
  static constexpr std::string_view title = "Welcome to Tolvane";
  static constexpr std::string_view subtitle =
      "Two permissions are required before we can create Tolvanes. Both are granted to the helper service -- the "
      "steps below set them up.";
  static constexpr std::string_view helperStepTitle = "Allow the helper daemon";
  static constexpr std::string_view enableHelperButton = "Enable Helper Service";
  static constexpr std::string_view accessStepTitle = "Grant Full Disk Access";
  static constexpr std::string_view accessStepText =
      "Mounting on top of a folder requires root access for the helper. The helper's probe confirms it once the "
      "service runs.";
  static constexpr std::string_view openHelpButton = "Open Help";
  static constexpr std::string_view overrideButton = "I've granted access";
  static constexpr std::string_view overrideTooltip =
      "Use this if the sentinel probe keeps reporting no access even though you've added the helper to Full Disk "
      "Access.";
  static constexpr std::string_view recheckButton = "Recheck";
  static constexpr std::string_view allSet = "All set.";
  static constexpr std::string_view bothStepsNeeded = "Both steps must be green to continue.";
  // Stands in for the application's display name when it has none.
  static constexpr std::string_view fallbackDisplayName = "Tolvane";

  // "<name> uses a background helper to mount and unmount Tolvanes. Enable it with your
  // administrator password -- the service is named “com.marbleth.tolvane.helper”."
  [[nodiscard]] static std::string helperStepText(std::string_view displayName);
  // "Step <n> -- <title>".
  [[nodiscard]] static std::string stepHeading(int number, std::string_view title);
};

}  // namespace tolvane::app
