/*
 * Shares one atomic consent flag between the switch, which sets it, and the functions it hands
 * out, which read it at each call.
 */
#include "app/state/AnalyticsConsentSwitch.h"

namespace tolvane::app {

AnalyticsConsentSwitch::AnalyticsConsentSwitch(std::shared_ptr<AnalyticsService> analytics,
                                               std::shared_ptr<CrashReportService> crashReports, bool consent)
    : analytics_(std::move(analytics)),
      crashReports_(std::move(crashReports)),
      consent_(std::make_shared<std::atomic<bool>>(consent)) {}

void AnalyticsConsentSwitch::optIn() {
  // Set before the restart, so a consent check made during it passes.
  consent_->store(true);
  if (analytics_) analytics_->restart();
}

void AnalyticsConsentSwitch::optOut() {
  // The gate closes first, so no report slips through between the two clients.
  consent_->store(false);
  if (analytics_) analytics_->stop();
  if (crashReports_) crashReports_->withdraw();
}

TelemetryService::Consent AnalyticsConsentSwitch::consentFunction() const {
  // Captures the shared flag rather than `this`, so the function may outlive the switch.
  return [consent = consent_] { return consent->load(); };
}

}  // namespace tolvane::app
