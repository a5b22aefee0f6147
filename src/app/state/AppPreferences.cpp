/*
 * Keeps each choice as an observable property in memory and pairs it with the place that outlives
 * the run. The factories fill the properties directly, so building the object writes no key and
 * switches nothing. The setters for the stored flags share storeFlag, and consent then also drives
 * the telemetry switch. Start at login bypasses the preferences file and goes to the login item.
 */
#include "app/state/AppPreferences.h"

#include "frontend/AnalyticsConsent.h"

namespace tolvane::app {

AppPreferences::AppPreferences(Services services) : services_(std::move(services)) {}

std::unique_ptr<AppPreferences> AppPreferences::full(Services services) {
  std::unique_ptr<AppPreferences> preferences(new AppPreferences(std::move(services)));
  // Read through the new object, since `services` has been moved from by now.
  const AppDefaults& defaults = *preferences->services_.defaults;
  // One reading of consent for both programs: the tool reads it through the same rule.
  const bool consentStored = defaults.contains(kAnalyticsConsentKey);
  preferences->analyticsConsent_.set(frontend::analyticsConsent(defaults.preferences().path()));
  preferences->syncHelpLinkClicked_.set(defaults.boolValue(kSyncHelpLinkClickedKey).value_or(false));
  preferences->syncHelpLinkHidden_.set(defaults.boolValue(kSyncHelpLinkHiddenKey).value_or(false));
  preferences->busyIgnoreWarningSuppressed_.set(defaults.boolValue(kBusyIgnoreWarningSuppressedKey).value_or(false));
  // Users who answered before the prompt was recorded were asked all the same.
  preferences->analyticsConsentPrompted_.set(defaults.boolValue(kAnalyticsConsentPromptedKey).value_or(false) ||
                                             consentStored);
  preferences->openAtLogin_.set(preferences->services_.loginItem.isEnabled());
  return preferences;
}

// Unlike full(), a stored consent does not count as having been asked: with a consent key but no
// prompted key, full() gives true and this gives false.
std::unique_ptr<AppPreferences> AppPreferences::preset(bool analyticsConsent, bool openAtLogin, Services services) {
  std::unique_ptr<AppPreferences> preferences(new AppPreferences(std::move(services)));
  const AppDefaults& defaults = *preferences->services_.defaults;
  preferences->analyticsConsent_.set(analyticsConsent);
  preferences->openAtLogin_.set(openAtLogin);
  preferences->busyIgnoreWarningSuppressed_.set(defaults.boolValue(kBusyIgnoreWarningSuppressedKey).value_or(false));
  preferences->analyticsConsentPrompted_.set(defaults.boolValue(kAnalyticsConsentPromptedKey).value_or(false));
  return preferences;
}

std::unique_ptr<AppPreferences> AppPreferences::forLaunchMode(LaunchMode mode, Services services) {
  if (mode == LaunchMode::production) return full(std::move(services));
  return preset(false, false, std::move(services));
}

// Sets the property before writing the key, so the new value holds in memory whatever becomes of
// the write.
void AppPreferences::storeFlag(async::Property<bool>& property, std::string_view key, bool value) {
  property.set(value);
  // A failed write is logged by the defaults; the value stands for this run.
  (void)services_.defaults->setValue(key, value);
}

// Writes no key: the next full() asks the login item for its status instead.
void AppPreferences::setOpenAtLogin(bool value) {
  openAtLogin_.set(value);
  if (value) {
    services_.loginItem.register_();
  } else {
    services_.loginItem.unregister();
  }
}

void AppPreferences::setAnalyticsConsent(bool value) {
  storeFlag(analyticsConsent_, kAnalyticsConsentKey, value);
  // Without a switch the choice is still stored; only the telemetry effect is skipped.
  if (!services_.consentSwitch) return;
  if (value) {
    services_.consentSwitch->optIn();
  } else {
    services_.consentSwitch->optOut();
  }
}

// Writes the key in a preset run too, although preset() starts this flag at false without reading
// it.
void AppPreferences::setSyncHelpLinkClicked(bool value) {
  storeFlag(syncHelpLinkClicked_, kSyncHelpLinkClickedKey, value);
}

void AppPreferences::setSyncHelpLinkHidden(bool value) { storeFlag(syncHelpLinkHidden_, kSyncHelpLinkHiddenKey, value); }

void AppPreferences::setBusyIgnoreWarningSuppressed(bool value) {
  storeFlag(busyIgnoreWarningSuppressed_, kBusyIgnoreWarningSuppressedKey, value);
}

// Leaves the consent key alone, so having been asked is never stored as an answer.
void AppPreferences::setAnalyticsConsentPrompted(bool value) {
  storeFlag(analyticsConsentPrompted_, kAnalyticsConsentPromptedKey, value);
}

}  // namespace tolvane::app
