#pragma once

#include "app/state/HelperServiceController.h"

#include <string>
#include <string_view>

namespace tolvane::app {

// The badge in front of an onboarding step.
enum class StepBadge { ready, refreshing, waiting };

// What the onboarding view reads of the permission state.
struct OnboardingInputs {
  // The helper can serve (HelperServiceStatus::isReady).
  bool helperEnabled = false;
  bool fdaGranted = false;
  bool userOverrodeFDA = false;
  bool isRefreshing = false;
  HelperServiceStatus helperStatus{};
  // The last failed enabling, explained (PermissionStatusController::registrationProblem).
  std::string registrationProblem{};
  // Why "Open Help" opens nothing; empty: it opens the help page.
  std::string helpUnavailableReason{};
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
  // Under the helper's step: what its state or the last failed enabling means and what to do;
  // empty for nothing. A problem is drawn as one, a note (the helper started by hand) as text.
  std::string helperNote;
  bool helperNoteIsProblem = false;
  // The buttons' tooltips: why they are disabled, when they are for a reason of their own.
  std::string enableHelperToolTip;
  std::string openHelpToolTip;

  friend bool operator==(const OnboardingPresentation&, const OnboardingPresentation&) = default;

  [[nodiscard]] static OnboardingPresentation of(const OnboardingInputs& inputs);
};

// The onboarding's words.
struct OnboardingTexts {
  static constexpr std::string_view title = "Welcome to Tolvane";
  static constexpr std::string_view subtitle =
      "Two things are required before we can create Tolvanes: the helper service runs, and it can reach your folders "
      "as root — the steps below set them up.";
  static constexpr std::string_view helperStepTitle = "Allow the helper daemon";
  static constexpr std::string_view enableHelperButton = "Enable Helper Service";
  // Linux has no privacy list to add the helper to: the step confirms the helper's root access.
  static constexpr std::string_view accessStepTitle = "Confirm root access";
  static constexpr std::string_view accessStepText =
      "The helper runs as root to mount over your folders. This step checks that it really can: it reads a file only "
      "root may read. Where it cannot, a security policy (AppArmor or SELinux) confines it.";
  static constexpr std::string_view openHelpButton = "Open Help";
  static constexpr std::string_view overrideButton = "Skip the check";
  static constexpr std::string_view overrideTooltip =
      "Use this if the check keeps failing although the helper runs as root — a security policy may block only the "
      "file it reads. Folders the helper cannot reach (a network or FUSE file system that refuses root) still fail "
      "to mount.";
  static constexpr std::string_view recheckButton = "Recheck";
  static constexpr std::string_view allSet = "All set.";
  static constexpr std::string_view bothStepsNeeded = "Both steps must be green to continue.";
  // Stands in for the application's display name when it has none.
  static constexpr std::string_view fallbackDisplayName = "Tolvane";

  // "<name> uses a background helper to mount and unmount Tolvanes. Enable it with your
  // administrator password — the service is named “com.marbleth.tolvane.helper”."
  [[nodiscard]] static std::string helperStepText(std::string_view displayName);
  // "Step <n> — <title>".
  [[nodiscard]] static std::string stepHeading(int number, std::string_view title);
};

}  // namespace tolvane::app
