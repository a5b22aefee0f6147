/*
 * Reads the analytics consent from a preferences store, either a named file or the standard one.
 */
#include "frontend/AnalyticsConsent.h"

#include "core/persistence/SharedPreferences.h"

namespace tolvane::frontend {

namespace {

bool consentIn(const SharedPreferences& preferences) {
  const auto stored = preferences.value(kAnalyticsConsentKey);
  if (!stored) return true;
  // Testing the type first keeps get<bool> off other values.
  return stored->is_boolean() && stored->get<bool>();
}

}  // namespace

bool analyticsConsent(const std::filesystem::path& preferencesFile) {
  return consentIn(SharedPreferences(preferencesFile));
}

bool storedAnalyticsConsent() { return consentIn(SharedPreferences::standard()); }

}  // namespace tolvane::frontend
