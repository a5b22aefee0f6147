/*
 * Gives the frontend the core's shared preferences through an object that holds nothing but a file
 * path. Reads and updates each build a new SharedPreferences over that path, so no parsed settings
 * are carried from one call to the next.
 */
#include "frontend/Preferences.h"

#include "core/persistence/SharedPreferences.h"

namespace tolvane::frontend {

PreferencesFile PreferencesFile::standard(const ProcessContext& context) {
  return PreferencesFile(SharedPreferences::standard(context).path());
}

std::optional<std::filesystem::path> PreferencesFile::defaultPath(const ProcessContext& context) {
  return SharedPreferences::defaultPath(context);
}

std::optional<nlohmann::json> PreferencesFile::value(std::string_view key) const {
  return SharedPreferences(file_).value(key);
}

std::optional<bool> PreferencesFile::boolValue(std::string_view key) const {
  return SharedPreferences(file_).boolValue(key);
}

void PreferencesFile::update(const std::function<void(nlohmann::json& object)>& change) const {
  SharedPreferences(file_).update(change);
}

}  // namespace tolvane::frontend
