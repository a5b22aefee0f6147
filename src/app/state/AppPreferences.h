#pragma once

#include "app/state/AnalyticsConsentSwitch.h"
#include "app/state/AppDefaults.h"
#include "app/state/BusyIgnoreWarningPreference.h"
#include "app/state/LaunchMode.h"
#include "app/state/LoginItemController.h"
#include "async/Connection.h"
#include "async/Property.h"
#include "frontend/AnalyticsConsent.h"

#include <memory>
#include <string_view>

namespace tolvane::app {

// The user's app-wide choices that the app's own code reads and writes. Five live in the
// preferences file shared with the tool; start at login is the autostart entry itself. Every
// setter stores the value and runs its effect (writing the key; for consent also switching the
// telemetry clients; for start at login registering or unregistering the entry), also when the
// value does not change; observers hear only of changes. The initialisers run no effect.
// Main executor only; built once. The unmount controller reads and sets the ignore warning's choice
// through its BusyIgnoreWarningPreference face.
class AppPreferences : public BusyIgnoreWarningPreference {
 public:
  // The key the tool reads consent from as well.
  static constexpr std::string_view kAnalyticsConsentKey = frontend::kAnalyticsConsentKey;
  static constexpr std::string_view kAnalyticsConsentPromptedKey = "analyticsConsentPrompted";
  static constexpr std::string_view kSyncHelpLinkClickedKey = "syncHelpLinkClicked";
  static constexpr std::string_view kSyncHelpLinkHiddenKey = "syncHelpLinkHidden";
  static constexpr std::string_view kBusyIgnoreWarningSuppressedKey = "busyIgnoreWarningSuppressed";

  struct Services {
    std::shared_ptr<AppDefaults> defaults;
    LoginItemController loginItem;
    std::shared_ptr<AnalyticsConsentSwitching> consentSwitch;
  };

  using Slot = async::Signal<bool>::Slot;

  // A normal run: the stored values (consent as the tool reads it: true when never given; asked
  // already when stored so or when a consent is stored at all) and the autostart entry's status.
  [[nodiscard]] static std::unique_ptr<AppPreferences> full(Services services);
  // Previews and test runs: consent and start at login as given, the help-link flags false without
  // reading the file, the other two as stored.
  [[nodiscard]] static std::unique_ptr<AppPreferences> preset(bool analyticsConsent, bool openAtLogin,
                                                              Services services);
  // `full` in production, else `preset` with both false.
  [[nodiscard]] static std::unique_ptr<AppPreferences> forLaunchMode(LaunchMode mode, Services services);

  AppPreferences(const AppPreferences&) = delete;
  AppPreferences& operator=(const AppPreferences&) = delete;

  [[nodiscard]] bool openAtLogin() const { return openAtLogin_.get(); }
  [[nodiscard]] bool analyticsConsent() const { return analyticsConsent_.get(); }
  [[nodiscard]] bool syncHelpLinkClicked() const { return syncHelpLinkClicked_.get(); }
  [[nodiscard]] bool syncHelpLinkHidden() const { return syncHelpLinkHidden_.get(); }
  [[nodiscard]] bool busyIgnoreWarningSuppressed() const override { return busyIgnoreWarningSuppressed_.get(); }
  [[nodiscard]] bool analyticsConsentPrompted() const { return analyticsConsentPrompted_.get(); }

  void setOpenAtLogin(bool value);
  void setAnalyticsConsent(bool value);
  void setSyncHelpLinkClicked(bool value);
  void setSyncHelpLinkHidden(bool value);
  void setBusyIgnoreWarningSuppressed(bool value) override;
  void setAnalyticsConsentPrompted(bool value);

  [[nodiscard]] async::Connection observeOpenAtLogin(Slot slot) { return openAtLogin_.observe(std::move(slot)); }
  [[nodiscard]] async::Connection observeAnalyticsConsent(Slot slot) {
    return analyticsConsent_.observe(std::move(slot));
  }
  [[nodiscard]] async::Connection observeSyncHelpLinkClicked(Slot slot) {
    return syncHelpLinkClicked_.observe(std::move(slot));
  }
  [[nodiscard]] async::Connection observeSyncHelpLinkHidden(Slot slot) {
    return syncHelpLinkHidden_.observe(std::move(slot));
  }
  [[nodiscard]] async::Connection observeBusyIgnoreWarningSuppressed(Slot slot) {
    return busyIgnoreWarningSuppressed_.observe(std::move(slot));
  }
  [[nodiscard]] async::Connection observeAnalyticsConsentPrompted(Slot slot) {
    return analyticsConsentPrompted_.observe(std::move(slot));
  }

 private:
  explicit AppPreferences(Services services);
  void storeFlag(async::Property<bool>& property, std::string_view key, bool value);

  Services services_;
  async::Property<bool> openAtLogin_;
  async::Property<bool> analyticsConsent_;
  async::Property<bool> syncHelpLinkClicked_;
  async::Property<bool> syncHelpLinkHidden_;
  async::Property<bool> busyIgnoreWarningSuppressed_;
  async::Property<bool> analyticsConsentPrompted_;
};

}  // namespace tolvane::app
