/*
 * Works out which page the window shows from the permission values, and spots the moments when the
 * setup becomes incomplete or complete. Each observed value leads to permissionsChanged, which
 * announces the page first and then compares the new state with the two remembered flags. Those
 * flags start to count with appeared; before it, changes only reach the page's observers.
 */
#include "app/state/MainWindowGate.h"

namespace tolvane::app {

MainWindowGate::MainWindowGate(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {
  const auto& permissions = context_->permissions;
  if (!permissions) return;
  // The slots capture a bare this, so the connections are kept in the gate and must not outlive
  // it.
  connections_.push_back(permissions->didInitialProbe.observe([this](const bool&) { permissionsChanged(); }));
  connections_.push_back(
      permissions->helperStatus.observe([this](const HelperServiceStatus&) { permissionsChanged(); }));
  connections_.push_back(permissions->fdaGranted.observe([this](const bool&) { permissionsChanged(); }));
  connections_.push_back(permissions->userOverrodeFDA.observe([this](const bool&) { permissionsChanged(); }));
}

GatePage MainWindowGate::page() const {
  const auto& permissions = context_->permissions;
  if (!permissions) return GatePage::volumes;
  // A bypass skips the probing page and goes straight to the allGranted test.
  if (!permissions->didInitialProbe.get() && !permissions->bypass()) return GatePage::probing;
  return permissions->allGranted() ? GatePage::volumes : GatePage::onboarding;
}

bool MainWindowGate::setupIncomplete() const { return page() == GatePage::onboarding; }

// Not the opposite of setupIncomplete: while the page is probing, both are false.
bool MainWindowGate::setupComplete() const { return page() == GatePage::volumes; }

void MainWindowGate::appeared() {
  if (appeared_) return;
  appeared_ = true;
  // The state found at the first appearance is no change: a window opened after the probe found the
  // setup incomplete does not mark the question due.
  wasIncomplete_ = setupIncomplete();
  wasComplete_ = setupComplete();
  if (wasComplete_) askConsentIfDue();
}

void MainWindowGate::permissionsChanged() {
  pageChanged_.emit();
  if (!appeared_) return;
  const bool incomplete = setupIncomplete();
  const bool complete = setupComplete();
  // Only the step into incomplete marks the question due. Going from probing to onboarding writes
  // the mark; a later change that leaves the page at onboarding does not write it again.
  if (incomplete && !wasIncomplete_ && context_->defaults) {
    (void)context_->defaults->setValue(DefaultsKey::analyticsConsentDue, true);
  }
  const bool becameComplete = complete && !wasComplete_;
  // Both flags are updated before the question is raised, so a change set off by raising it is
  // compared with the new state.
  wasIncomplete_ = incomplete;
  wasComplete_ = complete;
  if (becameComplete) askConsentIfDue();
}

void MainWindowGate::askConsentIfDue() {
  if (!context_->defaults || !context_->preferences) return;
  if (context_->defaults->boolValue(DefaultsKey::analyticsConsentDue).value_or(false) &&
      !context_->preferences->analyticsConsentPrompted()) {
    showingAnalyticsConsent.set(true);
  }
}

void MainWindowGate::consentDismissed() {
  showingAnalyticsConsent.set(false);
  if (context_->preferences) context_->preferences->setAnalyticsConsentPrompted(true);
}

}  // namespace tolvane::app
