#include "frontend/AnalyticsConsent.h"

namespace tolvane::frontend {

bool analyticsConsent(const SharedPreferences& preferences) {
  const auto stored = preferences.value(kAnalyticsConsentKey);
  if (!stored) return true;
  return stored->is_boolean() && stored->get<bool>();
}

bool storedAnalyticsConsent() { return analyticsConsent(SharedPreferences::standard()); }

}  // namespace tolvane::frontend
