/*
 * Derives all that the onboarding view shows from one snapshot of the permission state, without
 * keeping any state of its own. The access step counts as ready through a granted probe or the
 * user's override, and that one answer feeds its badge, the help button and the footer.
 */
#include "app/state/OnboardingPresentation.h"

#include "app/state/HelperSetupAdvice.h"

namespace tolvane::app {

namespace {

// Ready wins over refreshing, so a step that is already done keeps its badge during a recheck.
StepBadge badge(bool ready, bool refreshing) {
  if (ready) return StepBadge::ready;
  return refreshing ? StepBadge::refreshing : StepBadge::waiting;
}

}  // namespace

OnboardingPresentation OnboardingPresentation::of(const OnboardingInputs& inputs) {
  const bool accessReady = inputs.fdaGranted || inputs.userOverrodeFDA;
  OnboardingPresentation presentation;
  presentation.helperBadge = badge(inputs.helperEnabled, inputs.isRefreshing);
  presentation.accessBadge = badge(accessReady, inputs.isRefreshing);
  const auto blocked = HelperSetupAdvice::enableBlockedReason(inputs.helperStatus.kind);
  presentation.enableHelperEnabled = !inputs.helperEnabled && !blocked;
  // The tooltip explains only a blocked helper; a button disabled because the helper is already
  // enabled gets none.
  if (blocked && !inputs.helperEnabled) presentation.enableHelperToolTip = std::string(*blocked);
  presentation.openHelpEnabled = !accessReady && inputs.helpUnavailableReason.empty();
  presentation.openHelpToolTip = inputs.helpUnavailableReason;
  // The state's own advice first (it outlasts any attempt); then what the last attempt met.
  if (auto note = HelperSetupAdvice::forStatus(inputs.helperStatus)) {
    presentation.helperNote = std::move(*note);
    // The same advice slot serves a helper that works and one that does not; only the latter is
    // drawn as a problem.
    presentation.helperNoteIsProblem = !inputs.helperStatus.isReady();
  } else if (!inputs.helperEnabled && !inputs.registrationProblem.empty()) {
    presentation.helperNote = inputs.registrationProblem;
    presentation.helperNoteIsProblem = true;
  }
  // A probe that answered makes the override pointless.
  presentation.overrideVisible = !inputs.fdaGranted;
  // After the override is used, its button stays in view but disabled until the probe itself
  // grants access.
  presentation.overrideEnabled = !inputs.userOverrodeFDA;
  presentation.recheckEnabled = !inputs.isRefreshing;
  presentation.recheckShowsSpinner = inputs.isRefreshing;
  presentation.allGranted = inputs.helperEnabled && accessReady;
  presentation.footer = presentation.allGranted ? OnboardingTexts::allSet : OnboardingTexts::bothStepsNeeded;
  return presentation;
}

std::string OnboardingTexts::helperStepText(std::string_view displayName) {
  std::string text(displayName.empty() ? fallbackDisplayName : displayName);
  text += " uses a background helper to mount and unmount Tolvanes. ";
  text += "Enable it with your administrator password — the service is named “com.marbleth.tolvane.helper”.";
  return text;
}

std::string OnboardingTexts::stepHeading(int number, std::string_view title) {
  return "Step " + std::to_string(number) + " — " + std::string(title);
}

}  // namespace tolvane::app
