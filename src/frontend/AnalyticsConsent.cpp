#include "frontend/AnalyticsConsent.h"

#include "core/persistence/SharedPreferences.h"
#include "frontend/AppCompatibility.h"

namespace tolvane::frontend {

bool analyticsConsent(const SharedPreferences& preferences) {
  const auto stored = preferences.value(kAnalyticsConsentKey);
  if (!stored) return true;
  return stored->is_boolean() && stored->get<bool>();
}

bool analyticsConsent(const std::filesystem::path& preferencesFile) {
  return analyticsConsent(SharedPreferences(preferencesFile));
}

bool storedAnalyticsConsent() { return analyticsConsent(SharedPreferences::standard()); }

}  // namespace tolvane::frontend
