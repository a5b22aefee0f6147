#pragma once

#include "core/persistence/SharedPreferences.h"

namespace tolvane::frontend {

// The preferences file both front ends share (the app adds change signals over it).
using ::tolvane::SharedPreferences;

// The preferences key under which the app keeps the user's analytics consent.
inline constexpr const char* kAnalyticsConsentKey = "analyticsConsent";

// The user's analytics consent as the app stores it: true when the key is absent (the user was
// never asked), else the stored Boolean. A value that is not a Boolean counts as no consent. Both
// front ends read it so that one answer holds for both.
[[nodiscard]] bool analyticsConsent(const SharedPreferences& preferences);

// The same from the user's standard preferences file.
[[nodiscard]] bool storedAnalyticsConsent();

}  // namespace tolvane::frontend
