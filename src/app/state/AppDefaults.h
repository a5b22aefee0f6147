#pragma once

#include "async/Signal.h"
#include "frontend/AnalyticsConsent.h"
#include "frontend/Preferences.h"
#include "observability/Log.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// The app's keys in the preferences file it shares with the tool (besides those AppPreferences
// owns).
namespace DefaultsKey {
inline constexpr std::string_view menuBarMode = "menuBarMode";
inline constexpr std::string_view toolbarLabelStyle = "toolbarLabelStyle";
inline constexpr std::string_view betaUpdates = "betaUpdates";
inline constexpr std::string_view sidebarColumnWidth = "sidebarColumnWidth";
inline constexpr std::string_view helperBinaryFingerprint = "helperBinaryFingerprint";
inline constexpr std::string_view analyticsConsentDue = "analyticsConsentDue";
// The main window's saved geometry (the bytes Qt saves, as Base64 text).
inline constexpr std::string_view mainWindowGeometry = "mainWindowGeometry";
}  // namespace DefaultsKey

// The preferences file seen from the app: every read takes the file as it is now (so a value the
// tool wrote meanwhile is seen at the next read), and every key has a signal that fires when the
// app changes its value. Another program's write raises no signal; it is seen when read again.
// A write that fails is logged with its reason and reported as false. Main executor only.
class AppDefaults : LoggerInjectable<AppDefaults> {
 public:
  static constexpr std::string_view kLogTag = "AppDefaults";

  // The new value, none once removed.
  using Changed = async::Signal<std::optional<nlohmann::json>>;

  explicit AppDefaults(frontend::PreferencesFile preferences);
  AppDefaults(const AppDefaults&) = delete;
  AppDefaults& operator=(const AppDefaults&) = delete;

  [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const;
  [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> stringValue(std::string_view key) const;
  [[nodiscard]] std::optional<double> numberValue(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const { return value(key).has_value(); }

  // One locked read-modify-write of the key; the key's signal fires when the stored value changed.
  bool setValue(std::string_view key, nlohmann::json value);
  bool removeValue(std::string_view key);

  // The key's signal (made on first use; it lives as long as this object).
  [[nodiscard]] Changed& changed(std::string_view key);

  [[nodiscard]] const frontend::PreferencesFile& preferences() const { return preferences_; }

 private:
  bool write(std::string_view key, std::optional<nlohmann::json> value);

  frontend::PreferencesFile preferences_;
  std::map<std::string, std::unique_ptr<Changed>, std::less<>> signals_;
};

}  // namespace tolvane::app
