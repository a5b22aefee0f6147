#pragma once

#include "observability/Telemetry.h"
#include "observability/backends/AnalyticsService.h"
#include "observability/backends/CrashReportService.h"

#include <atomic>
#include <memory>

namespace tolvane::app {

// What a change of the user's analytics consent does to the telemetry clients.
class AnalyticsConsentSwitching {
 public:
  virtual ~AnalyticsConsentSwitching() = default;
  // The analytics client is opted in (the crash-report client stays as it is until the next launch).
  virtual void optIn() = 0;
  // The analytics client is opted out, the crash-report client closed and the crash records
  // waiting to be sent deleted.
  virtual void optOut() = 0;

 protected:
  AnalyticsConsentSwitching() = default;
  AnalyticsConsentSwitching(const AnalyticsConsentSwitching&) = default;
  AnalyticsConsentSwitching& operator=(const AnalyticsConsentSwitching&) = default;
};

// The app's clients, and the gate every report passes: `consentFunction` (installed as the consent
// of the process's telemetry service) answers with the last switch, from any thread, so a report
// made after an opt-out is dropped before it reaches a client.
class AnalyticsConsentSwitch final : public AnalyticsConsentSwitching {
 public:
  AnalyticsConsentSwitch(std::shared_ptr<AnalyticsService> analytics, std::shared_ptr<CrashReportService> crashReports,
                         bool consent);

  void optIn() override;
  void optOut() override;

  [[nodiscard]] bool consent() const { return consent_->load(); }
  [[nodiscard]] TelemetryService::Consent consentFunction() const;

 private:
  std::shared_ptr<AnalyticsService> analytics_;
  std::shared_ptr<CrashReportService> crashReports_;
  std::shared_ptr<std::atomic<bool>> consent_;
};

}  // namespace tolvane::app
