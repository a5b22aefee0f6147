/*
 * Reads and writes single preference keys as JSON and tells listeners about changes. The string
 * and number reads give nothing for a value of another type. Both setters go through one write,
 * which updates the file first and emits the key's signal afterwards, so a listener is called only
 * once the update has succeeded.
 */
#include "app/state/AppDefaults.h"

#include <system_error>

namespace tolvane::app {

AppDefaults::AppDefaults(frontend::PreferencesFile preferences) : preferences_(std::move(preferences)) {}

std::optional<nlohmann::json> AppDefaults::value(std::string_view key) const { return preferences_.value(key); }

std::optional<bool> AppDefaults::boolValue(std::string_view key) const { return preferences_.boolValue(key); }

std::optional<std::string> AppDefaults::stringValue(std::string_view key) const {
  const auto stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

std::optional<double> AppDefaults::numberValue(std::string_view key) const {
  const auto stored = value(key);
  // An integer passes too: a stored 240 comes back as 240.0.
  if (!stored || !stored->is_number()) return std::nullopt;
  return stored->get<double>();
}

bool AppDefaults::setValue(std::string_view key, nlohmann::json value) { return write(key, std::move(value)); }

bool AppDefaults::removeValue(std::string_view key) { return write(key, std::nullopt); }

AppDefaults::Changed& AppDefaults::changed(std::string_view key) {
  auto found = signals_.find(key);
  if (found == signals_.end()) found = signals_.emplace(std::string(key), std::make_unique<Changed>()).first;
  return *found->second;
}

bool AppDefaults::write(std::string_view key, std::optional<nlohmann::json> value) {
  const std::string name(key);
  std::optional<nlohmann::json> previous;
  try {
    preferences_.update([&](nlohmann::json& object) {
      const auto found = object.find(name);
      if (found != object.end()) previous = *found;
      if (value) {
        object[name] = *value;
      } else if (found != object.end()) {
        object.erase(found);
      }
    });
  } catch (const std::system_error& error) {
    log()->error("Cannot write the preference \"" + name + "\" to " + preferences_.path().string() +
                 ": " + error.what());
    return false;
  }
  // Storing an equal value or removing an absent key succeeds without a signal.
  if (previous != value) {
    // Looked up rather than made: a key nobody asked changed() for has no listeners.
    const auto found = signals_.find(key);
    if (found != signals_.end()) found->second->emit(value);
  }
  return true;
}

}  // namespace tolvane::app
